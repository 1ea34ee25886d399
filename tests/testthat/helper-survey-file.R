# A questionnaire as it comes from an SPSS file: the bundled items with
# value labels 1..6 and 9 = "No answer" declared missing, a respondent
# number, a labelled gender, education coded 1..5 with labels of its own,
# and an age whose refusal code 999 is declared missing. Written with haven
# and read back with read_sav(), as a user would meet it. Small enough for
# every fit to take a moment.
survey_file <- function(n = 300, seed = 1) {
  set.seed(seed)
  items <- bfi25[seq_len(n), ]
  item_labels <- c("Very inaccurate" = 1, "Moderately inaccurate" = 2,
                   "Slightly inaccurate" = 3, "Slightly accurate" = 4,
                   "Moderately accurate" = 5, "Very accurate" = 6, "No answer" = 9)
  data <- data.frame(id = 1000 + seq_len(n))
  for (item in names(items)) {
    v <- as.double(items[[item]])
    v[sample(which(!is.na(v)), 3)] <- 9
    data[[item]] <- haven::labelled_spss(v, item_labels, na_values = 9, label = item)
  }
  score <- rowMeans(items[, c("C1", "C2", "C3")], na.rm = TRUE)
  data$gender <- haven::labelled(as.double(rbinom(n, 1, 0.5) + 1), c(Male = 1, Female = 2))
  education <- as.double(sample(1:5, n, replace = TRUE))
  education[sample(n, 40)] <- NA
  data$education <- haven::labelled(education, c(
    "Some high school" = 1, "Finished high school" = 2, "Some college" = 3,
    "College graduate" = 4, "Graduate degree" = 5))
  age <- round(18 + 6 * score + rnorm(n, sd = 5))
  age[sample(n, 8)] <- 999
  data$age <- haven::labelled_spss(age, c(Refused = 999), na_values = 999)
  file <- tempfile(fileext = ".sav")
  on.exit(unlink(file))
  haven::write_sav(data, file)
  haven::read_sav(file, user_na = TRUE)
}

# Labelled columns as plain numbers, to compare answers.
zap <- function(data) as.data.frame(lapply(data, function(v) as.vector(unclass(v))))
