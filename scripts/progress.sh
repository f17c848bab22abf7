# scripts/progress.sh: the progress line of the shell scripts, as
# compute_bench and backend_check draw it: on a terminal (standard error a
# TTY, RMS_NO_PROGRESS not 1) one updating line, "[<done>/<all>] <step>,
# <time> left", erased before anything else is printed; elsewhere one line
# per step, "<PROGRESS_NAME>: <step>". Sourced; the caller sets
# PROGRESS_NAME, steps_all and counts steps_done.
live=0
if [ -t 2 ] && [ "${RMS_NO_PROGRESS-}" != 1 ]; then live=1; fi
shown=0 steps_done=0 steps_all=0 started=$(date +%s)

# Erases the line, if one is shown; before anything else goes to a terminal.
clear_line() { if [ "$shown" = 1 ]; then printf '\r\033[K' >&2; shown=0; fi; }

# A message that stays: the line goes first.
say() { clear_line; echo "$PROGRESS_NAME: $*" >&2; }

# A step of the run: on the progress line, or a line of its own.
step() {
  if [ "$live" = 0 ]; then
    echo "$PROGRESS_NAME: $*" >&2
    return
  fi
  left="?"
  if [ "$steps_done" -gt 0 ]; then
    secs=$(( ($(date +%s) - started) * (steps_all - steps_done) / steps_done ))
    if [ "$secs" -lt 60 ]; then
      left="$secs s"
    else
      left=$(printf '%d min %02d s' $((secs / 60)) $((secs % 60)))
    fi
  fi
  cols=$(tput cols 2>/dev/null || echo 80)
  printf '\r%s\033[K' "$(printf '[%d/%d] %s, %s left' "$steps_done" "$steps_all" "$*" "$left" |
    cut -c1-$((cols - 1)))" >&2
  shown=1
}
