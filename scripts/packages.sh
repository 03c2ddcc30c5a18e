# Sourced by the build scripts: installs missing Debian packages when run as root, otherwise
# prints the exact command to run and stops.

# EnsurePackages PACKAGE... : every named package must be installed afterwards.
EnsurePackages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing missing Debian packages: ${missing[*]}"
  if [ -z "${HALVORN_APT_UPDATED:-}" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get update -q
    export HALVORN_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# What building the two demo programs needs.
HALVORN_DEMO_PACKAGES=(cmake g++ make freeglut3-dev libglu1-mesa-dev)

# What building and running every test needs: GoogleTest, Google Benchmark, and a virtual X
# server with a software OpenGL driver, a key sender and the screenshot encoder's zlib for the
# window tests.
HALVORN_TEST_PACKAGES=("${HALVORN_DEMO_PACKAGES[@]}" libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool libgl1-mesa-dri zlib1g-dev libx11-dev)

# What building the fuzz targets needs: clang and its libFuzzer and sanitizer runtimes.
HALVORN_FUZZ_PACKAGES=(clang libclang-rt-dev)
