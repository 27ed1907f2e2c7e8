#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and the npm packages
# of the recorder tests' reference reader; touches the network only when one is missing.
#   QUORVEL_NODE_DIR   where the npm packages go (default: build/node of the source tree,
#                      which every build folder's tests use); node_modules/ lies below it
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config
  cyclonedds-dev cyclonedds-tools
  libabsl-dev rapidjson-dev pybind11-dev
  libgtest-dev libgmock-dev
  libspdlog-dev libbenchmark-dev rt-tests
  libmujoco-dev gnuplot-nox
  dpkg-dev file  # cpack -G DEB: dpkg-shlibdeps finds the Depends of the programs it packs
  lintian        # the Debian package test checks the packages with it
  clang libclang-rt-14-dev
  libzstd-dev  # the recorder's chunk compression
  nodejs       # the recorder tests' reference MCAP reader (npm packages below)
)
# A Node.js from another source than Debian may bring its own npm and conflict with
# Debian's package: only a machine without an npm command gets Debian's.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The reference MCAP reader and OMG IDL decoder at the versions pinned in the lock file.
# A copy of the lock file is left beside node_modules once `npm ci` succeeded: while it
# equals the committed one, nothing is fetched. No install scripts: none of them needs one.
node_dir=${QUORVEL_NODE_DIR:-build/node}
reference=tests/recorder/reference
if ! cmp -s "$reference/package-lock.json" "$node_dir/installed-package-lock.json"; then
  echo "Installing the reference reader's npm packages into $node_dir"
  mkdir -p "$node_dir"
  rm -f "$node_dir/installed-package-lock.json"
  cp "$reference/package.json" "$reference/package-lock.json" "$node_dir/"
  (cd "$node_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$reference/package-lock.json" "$node_dir/installed-package-lock.json"
fi
