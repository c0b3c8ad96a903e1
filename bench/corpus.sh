#!/usr/bin/env bash
# Renders the benchmark's pages into a cache folder: A4 at 600 dpi
# (4960 x 7016), no anti-aliasing, from documents that Debian packages ship,
# read where the packages put them. Each page is written as CMYK 8-bit
# (.pam), gray 8-bit (.pgm), one-bit gray (.pbm) and one-bit CMYK (.bitcmyk,
# gs's raw 4-bit chunky output). Pages already rendered are kept.
#
# usage: bench/corpus.sh CACHE_DIR
set -euo pipefail

cache=${1:?usage: corpus.sh CACHE_DIR}
mkdir -p "$cache"
export DEBIAN_FRONTEND=noninteractive

need_packages=()
for pkg in ghostscript ghostscript-doc libtasn1-doc shared-mime-info openclipart-svg mupdf-tools \
           python3-skimage imagemagick; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || need_packages+=("$pkg")
done
if ((${#need_packages[@]})); then
  echo "corpus: installing ${need_packages[*]}" >&2
  apt-get install -y -q --no-install-recommends "${need_packages[@]}" >&2 ||
    { apt-get update -q >&2 && apt-get install -y -q --no-install-recommends "${need_packages[@]}" >&2; }
fi

# The first file a package ships under a name that matches the pattern.
shipped() { dpkg -L "$1" | grep -E "$2" | sed -n 1p; }  # reads to the end: no broken pipe

# name, source PDF, page number; what each page stands for is in
# docs/performance.md.
text_pdf=$(shipped libtasn1-doc '/libtasn1\.pdf$')
mime_pdf=$(shipped shared-mime-info '\.pdf$')
colour_pdf=$(shipped ghostscript-doc 'Color_Management\.pdf$')
squirrel_svg=$(shipped openclipart-svg '/cartoon_squirrel_mike_sm1\.svg$')
astronaut_png=$(shipped python3-skimage '/astronaut\.png$')

work=$cache/sources
mkdir -p "$work"
if [[ ! -s $work/vector.pdf ]]; then
  mutool convert -o "$work/vector.pdf" "$squirrel_svg" >&2
fi
if [[ ! -s $work/photo.pdf ]]; then
  # Smooth upscaling (not pixel replication) so the photograph stays a photograph.
  convert "$astronaut_png" -filter Lanczos -resize '4960x7016^' -gravity center \
    -extent 4960x7016 "$work/photo.png"
  mutool convert -o "$work/photo.pdf" "$work/photo.png" >&2
  rm -f "$work/photo.png"
fi

pages=(
  "text      $text_pdf                30"
  "mimetext  $mime_pdf                5"
  "colortext $colour_pdf              23"
  "figure    $colour_pdf              21"
  "vector    $work/vector.pdf         1"
  "photo     $work/photo.pdf          1"
)

render() {  # name pdf page device extension
  local out=$cache/$1.$5
  [[ -s $out ]] && return 0
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE="$4" -r600 -g4960x7016 -dPDFFitPage -dFIXEDMEDIA \
    -dTextAlphaBits=1 -dGraphicsAlphaBits=1 -dFirstPage="$3" -dLastPage="$3" \
    -sOutputFile="$out.part" "$2" >&2
  mv "$out.part" "$out"
}

for row in "${pages[@]}"; do
  read -r name pdf page <<<"$row"
  render "$name" "$pdf" "$page" pamcmyk32 pam &
  render "$name" "$pdf" "$page" pgmraw pgm &
  render "$name" "$pdf" "$page" pbmraw pbm &
  render "$name" "$pdf" "$page" bitcmyk bitcmyk &
  wait
done
for row in "${pages[@]}"; do
  read -r name _ <<<"$row"
  for ext in pam pgm pbm bitcmyk; do
    [[ -s $cache/$name.$ext ]] || { echo "corpus: $name.$ext was not rendered" >&2; exit 1; }
  done
done
printf '%s\n' "${pages[@]}" >"$cache/pages.txt"
echo "$cache"
