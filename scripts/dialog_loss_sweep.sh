#!/usr/bin/env bash
# dialog_loss_sweep.sh [BUILD_DIR] - the display server killed under every desktop
# requester at every 25 ms from 0 to 1,000 ms after its call, and once its dialog is open,
# each run on a private Xvfb: every run must end with the error exit code given (7), its
# report once, its file whole and its temporary folder empty, within about two seconds.
# Prints how the runs of each requester ended ("exit 7: 42") and the failures by name;
# exits non-zero when any run failed. Then LV_DIALOG_START_KILLS (120) runs, with a
# window and without, whose server is killed while the helper's GTK starts: the helper
# ends quietly (no "terminate called", no abort, no race report), the report alone.
# LV_DIALOG_SWEEP_STEP (25) and LV_DIALOG_SWEEP_JOBS (4) change the step and the runs at
# once; ROUNDS (1) repeats the whole sweep.
# Builds what it needs in BUILD_DIR (default build; a TSan tree works the same).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
if [ ! -x "$root/$dir/bin/ui_dialog_helper_run_test" ] || [ "${LV_SWEEP_BUILD:-1}" = 1 ]; then
  LV_TARGET="ui_dialog_helper_run_test lumivarra lvasm lvlink lv_gtkdialogs" \
    LV_JOBS=${LV_JOBS:-4} bash "$root/scripts/build.sh" "$dir" ${LV_SWEEP_OPTIONS:-}
fi
export LV_DIALOG_SWEEP_STEP=${LV_DIALOG_SWEEP_STEP:-25}
export LV_DIALOG_SWEEP_JOBS=${LV_DIALOG_SWEEP_JOBS:-4}
export LV_DIALOG_START_KILLS=${LV_DIALOG_START_KILLS:-120}
status=0
for round in $(seq 1 "${ROUNDS:-1}"); do
  echo "== round $round: every ${LV_DIALOG_SWEEP_STEP} ms, ${LV_DIALOG_SWEEP_JOBS} runs at once"
  "$root/$dir/bin/ui_dialog_helper_run_test" \
    --gtest_filter='DialogRunTest.LosingTheServerWhileEachRequesterStartsOrIsOpenEndsTheRunOnce:DialogRunTest.TheHelperEndsQuietlyWhenTheServerIsLostAsGtkStarts' || status=1
done
exit $status
