# The ordinary user that tests of permission handling run as, since root ignores file
# permissions. Sourced by scripts/test: ensure_test_user creates the user when the tests run as
# root and it does not exist yet (idempotent), and exports its name as VEMO_TEST_USER. Tests that
# need it skip with a message when it is missing.

ensure_test_user() {
  export VEMO_TEST_USER=vemo-test
  [ "$(id -u)" -eq 0 ] || return 0
  id -u "$VEMO_TEST_USER" >/dev/null 2>&1 && return 0
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
    --comment "Vemo tests" "$VEMO_TEST_USER"
}
