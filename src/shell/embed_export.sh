#!/usr/bin/env bash
# Embeds a web export: web/out (or web/out-test, the test export, when EXPORT is out-test) when
# it has been built, else a placeholder export. The folder embedded is written to
# BUILD_DIR/embedded-export-dir.txt (embedded-test-export-dir.txt for the test export).
#   embed_export.sh SOURCE_DIR BUILD_DIR ASSET_GEN OUT_CPP OUT_BLOB [EXPORT]
set -euo pipefail
source_dir=$1 build_dir=$2 generator=$3 out_cpp=$4 out_blob=$5 export_name=${6:-out}
export_dir="$source_dir/web/$export_name"
record="$build_dir/embedded-export-dir.txt"
[[ "$export_name" == out-test ]] && record="$build_dir/embedded-test-export-dir.txt"
if [[ ! -f "$export_dir/index.html" ]]; then
  export_dir="$build_dir/placeholder-$export_name"
  bash "$source_dir/src/shell/placeholder_export.sh" "$export_dir"
fi
echo "$export_dir" >"$record"

# The page policy's connect-src follows the web interface's build-time settings.
settings="$build_dir/service-settings-$export_name.txt"
: >"$settings"
if [[ -f "$source_dir/web/settings.mjs" ]] && command -v node >/dev/null; then
  [[ "$export_name" == out-test ]] && set -a && source "$source_dir/web/test-export.env" && set +a
  node --input-type=module -e '
    const m = await import(process.argv[1]);
    const s = m.resolveSettings(process.env);
    for (const name of ["SUPABASE_URL", "BOX_API_ORIGIN", "BOX_AUTH_ORIGIN", "DROPBOX_API_ORIGIN",
                        "BOX_DOWNLOAD_ORIGIN", "BOX_REPRESENTATION_ORIGIN", "DROPBOX_LINK_ORIGIN"])
      console.log(`${name}=${s[name]}`);
    console.log(`DROPBOX_CONTENT_ORIGIN=${m.DROPBOX_CONTENT_ORIGIN}`);
  ' "$source_dir/web/settings.mjs" >"$settings"
fi
"$generator" "$export_dir" "$settings" "$out_cpp" "$out_blob"
