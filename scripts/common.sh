# Shared by the scripts of this folder, which source it.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${MOORLINE_BUILD_DIR:-$root/build}

install_missing_packages() {
    local package missing=() as_root=()
    for package in $(grep -v '^#' "$root/scripts/packages"); do
        if [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) != installed* ]]; then
            missing+=("$package")
        fi
    done
    ((${#missing[@]} > 0)) || return 0

    echo "Installing ${missing[*]}"
    ((EUID == 0)) || as_root=(sudo)
    "${as_root[@]}" apt-get update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
}

# configure [cmake option]...
configure() {
    install_missing_packages
    if (($# > 0)) || [[ ! -f $build_dir/build.ninja ]]; then
        cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
    fi
}

# build <target>
build() {
    cmake --build "$build_dir" --target "$1"
}
