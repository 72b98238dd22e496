#!/bin/bash
# Assembles, below OUT, from the built programs:
#   medium/    the installer's media folder: KVP_AHSE, AHDATA/ (AH.cab with AH.cab.manifest, the
#              English language file and help pages), License/, and Media.manifest listing all of it
#   key/       the key's files: System/Apps/<GUID>/ with KVP_AHSet, Data.cab (the media folder as a
#              cabinet) and the version files AHVer, AHSubVer, AHAUVer
#   DATA/      MTData.cab (the key's application folder, names from the key's root) and its manifest
# Usage: make_media.sh TOOL OUT INSTALLER LAUNCHER LICENCE HELP_DIR VERSION SUB_VERSION AUDIO_VERSION
#                      PROGRAM...
set -euo pipefail
tool=$1 out=$2 installer=$3 launcher=$4 licence=$5 help=$6 version=$7 sub_version=$8 audio_version=$9
shift 9
app_folder="System/Apps/FBB21584-A891-4030-A5C1-D979AEB6CBC5"

rm -rf "$out.new"
mkdir -p "$out.new"/{programs,medium/AHDATA/language/EN,medium/License,key/"$app_folder",DATA}
new=$out.new

# What the installation folder receives, as AH.cab.
for program in "$@"; do install -s -m 0755 "$program" "$new/programs/"; done
cp -R "$help" "$new/programs/html"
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
