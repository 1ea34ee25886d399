#' Twenty-five personality items rated on a six-point scale
#'
#' Self-reports of 2800 people on 25 personality items from the
#' International Personality Item Pool, five items for each of the factors
#' agreeableness (A1-A5), conscientiousness (C1-C5), extraversion (E1-E5),
#' neuroticism (N1-N5) and openness (O1-O5). Answers are on the scale
#' 1 = very inaccurate, 2 = moderately inaccurate, 3 = slightly inaccurate,
#' 4 = slightly accurate, 5 = moderately accurate, 6 = very accurate;
#' 508 answers (0.7%) are missing.
#'
#' @format A data frame with 2800 rows (respondents, named by their
#'   identifiers) and 25 integer columns `A1` ... `O5`:
#'   \describe{
#'     \item{A1}{Am indifferent to the feelings of others.}
#'     \item{A2}{Inquire about others' well-being.}
#'     \item{A3}{Know how to comfort others.}
#'     \item{A4}{Love children.}
#'     \item{A5}{Make people feel at ease.}
#'     \item{C1}{Am exacting in my work.}
#'     \item{C2}{Continue until everything is perfect.}
#'     \item{C3}{Do things according to a plan.}
#'     \item{C4}{Do things in a half-way manner.}
#'     \item{C5}{Waste my time.}
#'     \item{E1}{Don't talk a lot.}
#'     \item{E2}{Find it difficult to approach others.}
#'     \item{E3}{Know how to captivate people.}
#'     \item{E4}{Make friends easily.}
#'     \item{E5}{Take charge.}
#'     \item{N1}{Get angry easily.}
#'     \item{N2}{Get irritated easily.}
#'     \item{N3}{Have frequent mood swings.}
#'     \item{N4}{Often feel blue.}
#'     \item{N5}{Panic easily.}
#'     \item{O1}{Am full of ideas.}
#'     \item{O2}{Avoid difficult reading material.}
#'     \item{O3}{Carry the conversation to a higher level.}
#'     \item{O4}{Spend time reflecting on things.}
#'     \item{O5}{Will not probe deeply into a subject.}
#'   }
#' @source The first 25 columns of the data set `bfi` of the R package psych
#'   (version 2.2.9, as packaged by Debian in `r-cran-psych`), by William
#'   Revelle, licensed under the GNU General Public License, version 2 or
#'   later. The data come from the SAPA web-based personality assessment
#'   project (Revelle, Wilt and Rosenthal, 2010), collected in spring 2010;
#'   the items are from the International Personality Item Pool (Goldberg,
#'   1999). The script `data-raw/bfi25.R` in the source repository rebuilds
#'   the file; Quvera does not depend on psych.
#' @references
#' Goldberg, L. R. (1999). A broad-bandwidth, public domain, personality
#' inventory measuring the lower-level facets of several five-factor models.
#' In I. Mervielde, I. Deary, F. De Fruyt and F. Ostendorf (eds),
#' \emph{Personality Psychology in Europe}, vol. 7, 7-28. Tilburg University
#' Press.
#'
#' Revelle, W., Wilt, J. and Rosenthal, A. (2010). Individual differences in
#' cognition: new methods for examining the personality-cognition link. In
#' A. Gruszka, G. Matthews and B. Szymura (eds), \emph{Handbook of Individual
#' Differences in Cognition}, 27-49. Springer.
#' @examples
#' dim(bfi25)
#' colSums(is.na(bfi25))
#' table(bfi25$A1, useNA = "ifany")
#' @keywords datasets
#' @docType data
#' @name bfi25
NULL
