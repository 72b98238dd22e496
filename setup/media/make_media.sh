#!/bin/bash
# Assembles, below OUT, from the built programs:
#   medium/    the installer's media folder: KVP_AHSE, AHDATA/ (AH.cab with AH.cab.manifest, the
#              English language file and help pages), License/, and Media.manifest listing all of it
#   key/       the key's files: System/Apps/<GUID>/ with KVP_AHSet, Data.cab (the media folder as a
#              cabinet) and the version files AHVer, AHSubVer, AHAUVer
#   DATA/      MTData.cab (the key's application folder, names from the key's root) and its manifest
# Usage: make_media.sh TOOL OUT INSTALLER LAUNCHER LICENCE HELP_DIR DRIVER_DIR VERSION SUB_VERSION
#                      AUDIO_VERSION PROGRAM...
# DRIVER_DIR holds the audio driver's package (KVP_AHAU.inf and KVP_AHAU.sys): the installation folder
# gets it at its top, for the driver installer library, and in x64driver/, for the 64-bit helper.
set -euo pipefail
tool=$1 out=$2 installer=$3 launcher=$4 licence=$5 help=$6 driver=$7 version=$8 sub_version=$9
audio_version=${10}
shift 10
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
install -s -m 0755 "$launcher" "$app/KVP_AHSet"
"$tool" dword "$version" "$app/AHVer"
"$tool" dword "$sub_version" "$app/AHSubVer"
"$tool" dword "$audio_version" "$app/AHAUVer"
chmod 0644 "$app/Data.cab"

(cd "$new/key" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' gcab -c -z "$new/DATA/MTData.cab")
"$tool" manifest "$new/key" "$new/DATA/MTData.cab.manifest"

rm -rf "$new/programs" "$out"
mv "$new" "$out"
