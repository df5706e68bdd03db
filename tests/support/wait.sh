# shellcheck shell=bash
# Sourced by the test scripts (bash): waiting until something holds.
#
# wait_until SECONDS COMMAND [ARG...]
#   Runs COMMAND every tenth of a second until it succeeds, and returns 0;
#   returns 1 once SECONDS have passed on the clock. What the scripts wait
#   for is written by other processes (a server's first line, a bus's root
#   window property, a log line): until it is there, COMMAND fails, and that
#   is "not yet". The limits given are generous, so that only a real fault
#   reaches them; to stop early when the writer has died, let COMMAND
#   succeed then too and look again after the wait.
#
# line_written FILE
#   Succeeds once FILE ends with a whole line: a line still being written
#   is not read half.
wait_until() {
    local seconds=$1 start=$SECONDS
    shift
    until "$@"; do
        [ $((SECONDS - start)) -lt "$seconds" ] || return 1
        sleep 0.1
    done
}

line_written() {
    [ -s "$1" ] && [ -z "$(tail -c 1 "$1")" ]
}
