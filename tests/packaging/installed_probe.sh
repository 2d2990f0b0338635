#!/usr/bin/env bash
# Installs the built library and tavnv-probe into a fresh prefix that the loader does not search, and runs the
# installed probe with --json against one branch of NVIDIA's libraries, which tests/driver/run-case put first on the
# loader's search path (535: its capture library warns of a missing Vulkan loader on stdout, and the case must not
# silence it). The probe must find the library beside it through its own RUNPATH, and print one JSON document,
# whatever the driver libraries print.
#   installed_probe.sh BUILD_DIR WORK_DIR
set -euo pipefail

build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=installed.bash
. "$here/installed.bash"
install_library "$build" "$work/prefix"
probe=$(find "$work/prefix" -name tavnv-probe -type f)
unset NVFBC_NO_WARNING

loaded=$(ldd "$probe" | awk '$1 ~ /^libTAVNvidia\.so/ { print ($3 == "not" ? "not found" : $3) }')
if [ "$(readlink -f "$loaded")" != "$(readlink -f "$libdir/libTAVNvidia.so")" ]; then
    echo "FAIL: the installed probe's libTAVNvidia is '$loaded', not the library installed beside it"
    ldd "$probe" | sed 's/^/    /'
    exit 1
fi

status=0
"$probe" --json >"$work/report.json" 2>"$work/stderr" || status=$?
if [ "$status" -ne 0 ]; then
    echo "FAIL: the installed probe exited with status $status"
    sed 's/^/    /' "$work/stderr"
    exit 1
fi
# What shows that the driver printed its warning during the run, and that it went elsewhere.
if ! grep -q "Could not find the Vulkan loader" "$work/stderr"; then
    echo "FAIL: NVIDIA's capture library printed no warning about the Vulkan loader to stderr"
    sed 's/^/    /' "$work/stderr"
    exit 1
fi

python3 - "$work/report.json" <<'CHECK'
import json
import os
import sys

with open(sys.argv[1]) as document:
    text = document.read()
try:
    report = json.loads(text)
except ValueError as error:
    sys.exit(f"FAIL: --json printed no JSON document ({error}):\n{text}")

release = os.environ["TAV_DRIVER_RELEASE"]
expected = {
    "cuda": {"file": "libcuda.so", "usable": False, "error": "CUDA failed: no CUDA-capable device is detected",
             "driverRelease": release},
    "cuvid": {"file": "libnvcuvid.so.1", "usable": True},
    "nvenc": {"file": "libnvidia-encode.so.1", "usable": True},
    "nvfbc": {"file": "libnvidia-fbc.so.1", "usable": False,
              "error": "NvFBC failed: Unknown (status 17) - Unable to load Vulkan loader 'libvulkan.so.1' and ICD "
                       "'libGLX_nvidia.so.0'"},
}
failures = [f"{library}.{key} is {report.get(library, {}).get(key)!r}, expected {value!r}"
            for library, fields in expected.items() for key, value in fields.items()
            if report.get(library, {}).get(key) != value]
if sorted(report) != sorted(expected):
    failures.append(f"the document names {sorted(report)}")
for failure in failures:
    print("FAIL:", failure)
if failures:
    sys.exit(1)
print("ok: the installed probe printed one JSON document:", " ".join(sorted(report)))
CHECK
