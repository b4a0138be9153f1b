# shellcheck shell=bash
# Sourced by the capture benchmarks once $root is set: the programs they run and the stream
# the virtual camera sends (BUILD_DIR, WIDTH, HEIGHT, FPS, SECONDS_PER_RUN).
build=${BUILD_DIR:-$root/build}
portix=$build/tools/portix/portix
vcam=$build/tools/vcam/vcam
width=${WIDTH:-1024}
height=${HEIGHT:-1024}
fps=${FPS:-100}
seconds=${SECONDS_PER_RUN:-10}
