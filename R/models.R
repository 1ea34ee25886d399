# The completion models behind vorn(), vorn_cv(), complete() and predict().
# Each model is a list of the functions below, found by its name; the user
# functions call these and never ask which model they hold, so a new model
# is one more file and one more entry in completion_models(). A fit stores
# the name of its model as `solver`.
#
#   name            the model's name, as vorn_control(solver =) gives it
#   losses          the losses it fits
#   takes(loss, cells)
#                   whether vorn_control(solver = "auto") gives it data of
#                   `cells` cells under `loss`; the first model that takes
#                   them is chosen
#   lambda_grid(control)
#                   the default penalty values, or NULL where problem()
#                   gives them from the data (as `lambda`)
#   problem(setup)  the standardised problem of the setup's data: a list of
#                   `problem` (with its penalty scale `d_max`) and `cells`
#                   (the observed cells, for models that read them alone)
#   memory(dims, jobs, observed)
#                   bytes a fit needs with `jobs` jobs running at once;
#   memory_held     what each job holds, for the error that refuses a fit
#   lean(setup)     the setup without what the model's runs do not read
#   fit(setup, tick)
#                   the path over setup$lambda (see fit_path())
#   fold_sets(setup, observed, fold)
#                   the folds of cross-validation in the model's form, from
#                   the fold of every observed answer of an item
#   cross_validate(setup, folds, meanwhile)
#                   the folds and the refit: a list of `lambda` (the values
#                   every fold reached), `path` (the refit, cut there),
#                   `folds` (each fold's convergence), `mae` and `exact`
#                   (folds x lambda), `relax` and `extra` (elements the fit
#                   adds after its curve); `meanwhile()`, if given, is
#                   another model's work, run once, beside the folds where
#                   they leave R's thread free, else before them
#   choose(cv, fold_mae)
#                   optional: the penalty value vorn_cv() completes with,
#                   from the curve and each fold's errors (folds x lambda);
#                   without it, lambda_min
#   store(setup, path, kept, relax)
#                   the model's own elements of the fit at path positions
#                   `kept`: `relax`, `index`, `continuous_L`, `U` (NULL
#                   where the model keeps none), the singular values `d`
#                   and the unexplained variance `noise`, and `own`, a
#                   list of further elements the fit keeps
#   L(object, i)    the completed matrix at path position i (see fitted_L())
#   completion(object, i, summary)
#                   what rebuild_columns() completes the data from: the
#                   matrix, or a function(j, rows) giving column j;
#                   `summary` ("median", "mode" or "mean") says which point
#                   of each answer's predictive distribution, for models
#                   that give one (see `probabilities`)
#   probabilities(object, i)
#                   the predictive distribution of each missing answer (see
#                   complete()), or NULL for a model that gives none
#   gives_probabilities(object, i)
#                   optional: whether `probabilities` has them for the fit
#                   at path position i; without it, wherever it is not NULL
#   predict(object, i, y)
#                   the standardised answers `y` of new rows with their
#                   missing cells predicted (see conditional_mean())

completion_models <- function() {
  list(factored = factored_model, admm = admm_model, latent = latent_model)
}

# Whether the model of `object` gives the predictive distributions of its
# missing answers at path position i.
gives_probabilities <- function(object, i) {
  model <- fit_model(object)
  !is.null(model$probabilities) &&
    (is.null(model$gives_probabilities) || model$gives_probabilities(object, i))
}

# Another model's work for a cross-validation that runs it before its own.
run_meanwhile <- function(meanwhile) {
  if (!is.null(meanwhile)) meanwhile()
}

# The model of that name; a fit from before models had names is the ADMM's.
vorn_model <- function(name) {
  completion_models()[[name %||% "admm"]]
}

# The model of a fit.
fit_model <- function(object) {
  vorn_model(object$solver)
}

# The model's name for these data: the one vorn_control(solver =) names,
# or with "auto" the first that takes them.
choose_solver <- function(control, loss, cells) {
  models <- completion_models()
  solver <- control$solver
  if (solver != "auto") {
    model <- models[[solver]]
    if (!loss %in% model$losses) {
      stop(sprintf(paste0("the %s solver fits the %s loss only, not \"%s\"; ",
                          "use vorn_control(solver = \"%s\") or \"auto\""),
                   solver, paste(quoted(model$losses), collapse = " or "), loss,
                   setdiff(names(models), solver)[1]),
           call. = FALSE)
    }
    return(solver)
  }
  for (model in models) if (model$takes(loss, cells)) return(model$name)
}

# Predictions shared by the models that store V, d and noise: the
# conditional mean of the missing answers under the low-rank covariance.
low_rank_predict <- function(object, i, y) {
  conditional_mean(y, object$V[[i]], object$d[[i]], fit_rows(object), object$noise[i])
}
