#!/usr/bin/env bash
# Checks that each given image is a PE32+ x64 UEFI boot-service driver with
# image base 0, 4 KiB section alignment, relocations kept and no section
# that is both writable and executable.
set -uo pipefail
fail=0
for img in "$@"; do
  hdr=$(llvm-readobj --file-headers --sections "$img" 2>&1) || { echo "FAIL $img: not readable: $hdr"; fail=1; continue; }
  problems=()
  grep -q 'Magic: 0x20B' <<<"$hdr" || problems+=("not PE32+")
  grep -q 'Machine: IMAGE_FILE_MACHINE_AMD64' <<<"$hdr" || problems+=("machine is not x64")
  grep -q 'Subsystem: IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER (0xB)' <<<"$hdr" || problems+=("subsystem is not EFI boot-service driver (0xB)")
  grep -Eq 'ImageBase: 0x0$' <<<"$hdr" || problems+=("image base is not 0")
  grep -q 'SectionAlignment: 4096' <<<"$hdr" || problems+=("section alignment is not 4096")
  grep -q "IMAGE_FILE_RELOCS_STRIPPED" <<<"$hdr" && problems+=("relocations stripped")
  # Each section's characteristics block: flag W+X combinations.
  wx=$(awk '/Name: /{name=$2} /IMAGE_SCN_MEM_EXECUTE/{x[name]=1} /IMAGE_SCN_MEM_WRITE/{w[name]=1}
            END{for (n in x) if (w[n]) print n}' <<<"$hdr")
  [ -z "$wx" ] || problems+=("writable and executable section(s): $wx")
  if ((${#problems[@]})); then
    echo "FAIL $img: ${problems[*]}"
    fail=1
  else
    echo "ok   $img ($(stat -c %s "$img") bytes)"
  fi
done
exit $fail
