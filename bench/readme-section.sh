# Sourced by the bench scripts.
# replace_readme_section <name> <file>: what stands in bench/README.md between
# "<!-- name:begin -->" and "<!-- name:end -->" becomes the file's lines.
replace_readme_section() {
    local readme=bench/README.md
    awk -v name="$1" -v table="$2" '
        $0 == "<!-- " name ":begin -->" { print; while ((getline line < table) > 0) print line; skip = 1; next }
        $0 == "<!-- " name ":end -->" { skip = 0 }
        !skip { print }
    ' "$readme" > "$readme.new"
    mv "$readme.new" "$readme"
    echo "bench/README.md updated"
}
