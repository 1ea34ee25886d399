# Sourced by the scripts that read test runs' closing lines
# "N passed, N failed, N skipped" (a one-word label with a colon may lead).

# closing_counts LOG: the three numbers of the last such line in LOG, or 0 0 0.
closing_counts() {
  awk '/^([A-Za-z]+: )?[0-9]+ passed, [0-9]+ failed(, [0-9]+ skipped)?$/ {
         sub(/^[A-Za-z]+: /, ""); p = $1; f = $3; s = (NF >= 5 ? $5 : 0)
       }
       END { print p + 0, f + 0, s + 0 }' "$1"
}
