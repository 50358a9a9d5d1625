# The notices' texts for the shell suites (sourced, bash), read from the one
# table in driver/notices.h: each entry there is one line,
#   {Notice::kId, "name", true|false, "text"},
# and the text holds no '"' and no '\'. Sourcing it defines, per entry,
#   NOTICE_<name>            the text
#   NOTICE_PATH_<name>       1 when "File: path" follows it, else 0
#   NOTICE_NAMES             the names in the table's order
#   NOTICE_TITLE             the boxes' title (kTitle)
# and notice NAME [PATH] [BREAK] prints the text, then BREAK (default "\n",
# give $'\r\n' for the box's own text) and "File: PATH" when it carries one;
# notice_line NAME [PATH] prints it as the Linux tool writes it on stderr:
# "TITLE: " before it and a line break after it.
# Run as `bash tests/lib/notices.sh`, it prints "name<TAB>0|1<TAB>text" lines.

notices_table=${NOTICES_TABLE:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/driver/notices.h}

# Reads the table; fails, naming the line, on an entry it cannot read.
read_notices() {
  local line n=0
  local entry='^ *\{Notice::k[A-Za-z]+, "([a-z_]+)", (true|false), "([^"\\]*)"\},$'
  local title='kTitle = "([^"\\]*)";'
  NOTICE_NAMES=()
  [ -r "$notices_table" ] || { echo "notices: cannot read $notices_table" >&2; return 1; }
  NOTICE_TITLE=
  while IFS= read -r line; do
    [[ $line =~ $title ]] && NOTICE_TITLE=${BASH_REMATCH[1]}
    [[ $line =~ ^\ *\{Notice:: ]] || continue
    [[ $line =~ $entry ]] || { echo "notices: $notices_table: an entry not on one line of the fixed form: $line" >&2; return 1; }
    printf -v "NOTICE_${BASH_REMATCH[1]}" '%s' "${BASH_REMATCH[3]}"
    if [ "${BASH_REMATCH[2]}" = true ]; then printf -v "NOTICE_PATH_${BASH_REMATCH[1]}" 1; else printf -v "NOTICE_PATH_${BASH_REMATCH[1]}" 0; fi
    NOTICE_NAMES+=("${BASH_REMATCH[1]}")
    n=$((n + 1))
  done <"$notices_table"
  [ "$n" -gt 0 ] || { echo "notices: no entries in $notices_table" >&2; return 1; }
  [ -n "$NOTICE_TITLE" ] || { echo "notices: no kTitle in $notices_table" >&2; return 1; }
}

notice() {
  local text_var="NOTICE_$1" path_var="NOTICE_PATH_$1"
  [ -n "${!text_var+x}" ] || { echo "notices: no notice named $1" >&2; return 1; }
  printf '%s' "${!text_var}"
  [ "${!path_var}" = 1 ] && printf '%sFile: %s' "${3-$'\n'}" "${2-}"
  return 0
}

notice_line() {
  printf '%s: ' "$NOTICE_TITLE"
  notice "$@" || return 1
  printf '\n'
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  read_notices || exit 1
  printf 'title\t\t%s\n' "$NOTICE_TITLE"
  for name in "${NOTICE_NAMES[@]}"; do
    text_var="NOTICE_$name" path_var="NOTICE_PATH_$name"
    printf '%s\t%s\t%s\n' "$name" "${!path_var}" "${!text_var}"
  done
else
  read_notices || return 1
fi
