# shellcheck shell=bash
# Sourced, with the script's arguments, by the scripts that take at most one
# path argument: --help prints the script's usage (its usage function), and
# options or further arguments are refused.
case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
-*)
    echo "$(basename "$0"): unknown option $1" >&2
    usage >&2
    exit 2
    ;;
esac
if [ $# -gt 1 ]; then
    usage >&2
    exit 2
fi
