#!/bin/bash
# Assembles, below OUT, from the built programs:
#   medium/    the installer's media folder: KVP_AHSE, AHDATA/ (AH.cab with AH.cab.manifest, the
#              English language file and help pages), License/, and Media.manifest listing all of it
#   key/       the key's root: System/Apps/<GUID>/ with KVP_AHSet.exe, Data.cab (the media folder as a
#              cabinet) and the version files AHVer, AHSubVer, AHAUVer; the maintenance tool KVP_AHRV.exe
#              with its DATA/ (MTData.cab, the English language file) and License/
#   DATA/      MTData.cab (the key's application folder, names from the key's root) and its manifest
#   airhop-key.img  key/ as a FAT file system, to be written to a stick whole (dd, the desktop's disk tool)
# The programs the key starts carry ".exe": desktops mount a FAT stick with "showexec", which gives the
# execute bit to .exe, .com and .bat files only. Those are also the names the key's own tables use.
# Usage: make_media.sh TOOL OUT INSTALLER LAUNCHER MAINTENANCE LICENCE HELP_DIR DRIVER_DIR VERSION
#                      SUB_VERSION AUDIO_VERSION PROGRAM...
# DRIVER_DIR holds the audio driver's package (KVP_AHAU.inf and KVP_AHAU.sys): the installation folder
# gets it at its top, for the driver installer library, and in x64driver/, for the 64-bit helper.
set -euo pipefail
tool=$1 out=$2 installer=$3 launcher=$4 maintenance=$5 licence=$6 help=$7 driver=$8 version=$9
sub_version=${10} audio_version=${11}
shift 11
app_folder="System/Apps/FBB21584-A891-4030-A5C1-D979AEB6CBC5"

rm -rf "$out.new"
mkdir -p "$out.new"/{programs,medium/AHDATA/language/EN,medium/License,key/"$app_folder",DATA}
new=$out.new

# What the installation folder receives, as AH.cab.
for program in "$@"; do install -s -m 0755 "$program" "$new/programs/"; done
cp -R "$help" "$new/programs/html"
mkdir -p "$new/programs/x64driver"
for file in KVP_AHAU.inf KVP_AHAU.sys; do
  install -m 0644 "$driver/$file" "$new/programs/$file"
  install -m 0644 "$driver/$file" "$new/programs/x64driver/$file"
done
chmod -R u+rwX,go+rX,go-w "$new/programs/html"
(cd "$new/programs" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' gcab -c -z "$new/medium/AHDATA/AH.cab")
"$tool" manifest "$new/programs" "$new/medium/AHDATA/AH.cab.manifest"

install -s -m 0755 "$installer" "$new/medium/KVP_AHSE"
"$tool" language "$new/medium/AHDATA/language/EN/language.ini"
cp -R "$help" "$new/medium/AHDATA/language/EN/html"
install -m 0644 "$licence" "$new/medium/License/License.EN"
chmod -R u+rwX,go+rX,go-w "$new/medium"
"$tool" manifest "$new/medium" "$new/Media.manifest"
mv "$new/Media.manifest" "$new/medium/Media.manifest"

app=$new/key/$app_folder
(cd "$new/medium" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' gcab -c -z "$app/Data.cab")
install -s -m 0755 "$launcher" "$app/KVP_AHSet.exe"
"$tool" dword "$version" "$app/AHVer"
"$tool" dword "$sub_version" "$app/AHSubVer"
"$tool" dword "$audio_version" "$app/AHAUVer"
chmod 0644 "$app/Data.cab"

(cd "$new/key" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' gcab -c -z "$new/DATA/MTData.cab")
"$tool" manifest "$new/key" "$new/DATA/MTData.cab.manifest"

# The maintenance tool at the key's root, with what it reads beside it.
install -s -m 0755 "$maintenance" "$new/key/KVP_AHRV.exe"
mkdir -p "$new/key/DATA/language/EN" "$new/key/License"
install -m 0644 "$new/DATA/MTData.cab" "$new/key/DATA/MTData.cab"
install -m 0644 "$new/medium/AHDATA/language/EN/language.ini" "$new/key/DATA/language/EN/language.ini"
install -m 0644 "$licence" "$new/key/License/License.EN"

# The key as a FAT image: what it holds plus room for the maintenance tool's rebuild, which wants 20 MiB
# free, and for the fast-start file. FAT16 or FAT32 as mkfs.vfat finds fitting; a fixed volume id so
# that two builds of the same files differ only in the files' times.
export PATH=$PATH:/usr/sbin:/sbin
kib=$(du -sk --apparent-size "$new/key" | cut -f1)
kib=$(( (kib * 11 / 10 + 32 * 1024 + 1023) / 1024 * 1024 ))
mkfs.vfat -C -n AIRHOP -i 41480126 "$new/airhop-key.img" "$kib" >/dev/null
MTOOLS_SKIP_CHECK=1 mcopy -s -p -Q -i "$new/airhop-key.img" "$new/key/"* ::/

rm -rf "$new/programs" "$out"
mv "$new" "$out"
