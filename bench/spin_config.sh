# Sourced by the stability scripts, with $build and $tmp set: writes
# $tmp/spin.txt, the spin kernel sized by SPIN_GROUPS (default 64 workgroups
# of 64) and SPIN_STEPS (hexadecimal push word, default 2000 = 8192 steps,
# at most ffff on llvmpipe), and sets $groups and $steps.
groups="${SPIN_GROUPS:-64}"
steps="${SPIN_STEPS:-2000}"
cat > "$tmp/spin.txt" <<CONFIG
buffer o 256 zero
stage $build/bench/spin.spv 0 0
push $steps
bind o
dispatch $groups 1 1
CONFIG
