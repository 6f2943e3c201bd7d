# Shared by the scripts: where things are, and the Debian packages the project needs.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BIN="$ROOT/build/linux/bin"

# What configuring and building the Linux preset needs: every script that builds starts from it.
BUILD_PACKAGES=(
  cmake ninja-build g++ dpkg-dev pkg-config
  libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev libtomlplusplus-dev libssl-dev
  libmosquitto-dev libre2-dev libsystemd-dev libpq-dev
)
# Everything scripts/test builds and runs.
PACKAGES=(
  "${BUILD_PACKAGES[@]}"
  clang libclang-rt-14-dev clang-format shfmt googletest libbenchmark-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64
  xvfb xdotool imagemagick fonts-wine
  file zip python3 unzip lintian man-db wixl msitools
  ser2net systemd
  mosquitto mosquitto-clients postgresql unicode-data python3-six strace openssl jq make perl
  chromium chromium-driver python3-selenium python3-jsonschema golang-github-burntsushi-toml-dev
)

# Installs what is missing when run as root; otherwise names it and stops.
ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  if [[ "$(id -u)" -ne 0 ]]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Configures and builds one preset, quietly unless it fails.
build_preset() {
  local preset=$1
  cmake --preset "$preset" >"$ROOT/build/.configure-$preset.log" 2>&1 ||
    {
      cat "$ROOT/build/.configure-$preset.log"
      return 1
    }
  local log="$ROOT/build/.build-$preset.log"
  cmake --build --preset "$preset" 2>&1 | tee "$log"
  # Our own code builds without a warning (-Wall -Wextra), with each compiler; others' code may warn.
  if grep -E "^($ROOT/)?(\.\./)*(src|tests|bench)/[^ :]+:[0-9]+(:[0-9]+)?: warning:" "$log"; then
    echo "The $preset build warned (above): our code builds without warnings"
    return 1
  fi
}
