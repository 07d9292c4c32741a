# Sourced by shell benchmarks: table_row <figure> <result> <goal> <met: yes|no>
# (the row format of table.mjs).
table_row() { printf '@row\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4"; }
