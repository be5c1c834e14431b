#!/usr/bin/env bash
# Builds the Debian package of whatever programs this checkout makes (debian/, with
# debhelper) into build/deb/, then checks it with lintian: no error and no warning that
# debian/tarquel.lintian-overrides does not explain. Run by `make deb` after the set-up of
# `make test` (scripts/install-deps.sh --deb).
set -euo pipefail
cd "$(dirname "$0")/.."

# The package's version is the project's: project(VERSION) in CMakeLists.txt alone, and
# debian/changelog must say the same.
project_version=$(sed -n 's/^project(tarquel VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
package_version=$(dpkg-parsechangelog -S Version)
if [[ "$project_version" != "$package_version" ]]; then
  echo "build-deb: debian/changelog is at $package_version, CMakeLists.txt at $project_version:" \
       "add a changelog entry (dch -v $project_version)" >&2
  exit 1
fi
dpkg-checkbuilddeps

jobs=$(nproc)
(( jobs > 6 )) && jobs=6
export DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}"
# As dpkg-buildpackage would tell debhelper from debian/control: files are owned by root in
# the package without the build running as root (or under fakeroot).
export DEB_RULES_REQUIRES_ROOT=no
rm -rf build/deb build/deb-obj
mkdir -p build/deb
debian/rules clean
debian/rules binary
# debhelper's staging folders are not needed once the package is made.
debian/rules clean >/dev/null

deb=$(ls build/deb/tarquel_*.deb)
echo "build-deb: $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Depends\|Recommends\):/  \1:/p'
lintian --fail-on error,warning --display-info --show-overrides "$deb"
