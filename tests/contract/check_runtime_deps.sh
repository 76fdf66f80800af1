#!/usr/bin/env bash
# check_runtime_deps.sh LIB [--sanitizer]
# Fails when the shared library LIB needs more than libc, SQLite and the platform
# libraries: a NEEDED entry of another library (libstdc++, libgcc_s, libm ...), or an
# undefined symbol of the C++ runtime (a mangled _Z name, a GLIBCXX_, CXXABI_ or GCC_
# version, __cxa_* and __gxx_* names that libc does not give, the unwinder's _Unwind_*).
# With --sanitizer (the AddressSanitizer/UBSan build) the sanitizer runtimes may be NEEDED
# too and their own __asan_*/__ubsan_* symbols are allowed: every other rule stands.
# READELF and NM name the target's tools (default: readelf, nm).
set -euo pipefail
lib=$1 mode=${2:-}
status=0

allowed='^(libc\.so\.6|libsqlite3\.so\.0|libnuvsocketmsg\.so\.1|libnuvlog\.so\.1|libnuvipc\.so\.1)$'
sanitizer_runtime='^lib(asan|ubsan|lsan|tsan)\.so\.[0-9]+$'
needed=$("${READELF:-readelf}" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
[ -n "$needed" ] || { echo "$lib: no NEEDED entry read"; exit 1; }
for n in $needed; do
  if [[ $n =~ $allowed ]]; then continue; fi
  if [ "$mode" = --sanitizer ] && [[ $n =~ $sanitizer_runtime ]]; then continue; fi
  echo "needs $n"
  status=1
done

# "U name@VERSION" (or "w name"), the version missing for unversioned references.
while read -r _ sym; do
  name=${sym%%@*} version=
  [ "$name" = "$sym" ] || version=${sym#*@}
  version=${version#@}
  bad=
  case "$version" in GLIBCXX_* | CXXABI_* | GCC_*) bad="version $version" ;; esac
  case "$name" in
    _Z*) bad="C++ name" ;;
    __cxa_* | __gxx_*) case "$version" in GLIBC_*) ;; *) bad="C++ runtime" ;; esac ;;
    _Unwind_*) bad="unwinder" ;;
  esac
  if [ -n "$bad" ]; then
    echo "uses $sym ($bad)"
    status=1
  fi
done < <("${NM:-nm}" -D --undefined-only "$lib")

[ $status -ne 0 ] || echo "$lib needs: $(echo $needed)"
exit $status
