#!/usr/bin/env bash
# Embeds the web export: web/out when it has been built, else a placeholder export.
#   embed_export.sh SOURCE_DIR BUILD_DIR ASSET_GEN OUT_CPP OUT_BLOB
set -euo pipefail
source_dir=$1 build_dir=$2 generator=$3 out_cpp=$4 out_blob=$5
export_dir="$source_dir/web/out"
if [[ ! -f "$export_dir/index.html" ]]; then
  export_dir="$build_dir/placeholder-export"
  bash "$source_dir/src/shell/placeholder_export.sh" "$export_dir"
fi
echo "$export_dir" >"$build_dir/embedded-export-dir.txt"

# The page policy's connect-src follows the web interface's build-time settings.
settings="$build_dir/service-settings.txt"
: >"$settings"
if [[ -f "$source_dir/web/settings.mjs" ]] && command -v node >/dev/null; then
  node --input-type=module -e '
    const m = await import(process.argv[1]);
    const s = m.resolveSettings(process.env);
    for (const name of ["SUPABASE_URL", "BOX_API_ORIGIN", "BOX_AUTH_ORIGIN", "DROPBOX_API_ORIGIN"])
      console.log(`${name}=${s[name]}`);
    console.log(`DROPBOX_CONTENT_ORIGIN=${m.DROPBOX_CONTENT_ORIGIN}`);
  ' "$source_dir/web/settings.mjs" >"$settings"
fi
"$generator" "$export_dir" "$settings" "$out_cpp" "$out_blob"
