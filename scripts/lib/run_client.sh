#!/usr/bin/env bash
# scripts/run client: the recorder as scripts/run starts it, with its
# remote-view service switched on, and the remote client Farlook beside it.
# Farlook is an installation of its own (users.dat, users.key, history log)
# in ${XDG_DATA_HOME:-~/.local/share}/kestra/farlook; its settings sit in the
# same store under their own branch. The first run writes users.dat with
# flusers: user root with a random password (shown once, kept in
# farlook/root-password, mode 0600), the recorder 127.0.0.1:9090 with the
# recorder's installation account, and 16 camera setups.
# Ctrl+C ends both programs.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Farlook, the remote client, needs a desktop (DISPLAY or WAYLAND_DISPLAY is not set); nothing was started." >&2
  exit 1
fi

scripts/setup
. scripts/lib/build_env.sh
cmake --preset default >/dev/null
cmake --build build/default --target Kestra Farlook flusers kxreg

stage="$root/build/default/stage/Farlook"
kxreg="$root/build/default/tools/regtool/kxreg"
flusers="$root/build/default/tools/userfile/flusers"
data="${XDG_DATA_HOME:-$HOME/.local/share}/kestra"
client="$data/farlook"
mkdir -p "$client"
chmod 700 "$data" "$client"
export KX_REGISTRY_FILE="$data/settings.dat"

qmr='SOFTWARE\Quillon Systems\QMR'
fl='SOFTWARE\Quillon Systems\Farlook'
"$kxreg" set-dword "$qmr\\Network\\RemoteView" enable 1
"$kxreg" set-dword "$qmr\\Network\\RemoteView" port 9090

# The client's installation: its program files from the build, its own data.
for f in Farlook FarlookRES.rcc fllayo.bin libpictran.so SetupLang; do
  ln -sfn "$stage/$f" "$client/$f"
done
"$kxreg" set-dword "$fl\\Recycle" SavePathNum 1
"$kxreg" set-dword "$fl\\Recycle" CurrentSaveNum 0
mkdir -p "$client/recordings"
"$kxreg" set-string "$fl\\Recycle" SavePath0 "$client/recordings"

if [ ! -f "$client/users.dat" ]; then
  account=admin account_password=admin
  if "$kxreg" get "$qmr\\system" DefaultUser >/dev/null 2>&1; then
    account=$("$kxreg" get "$qmr\\system" DefaultUser)
  fi
  if "$kxreg" get "$qmr\\system" DefaultPassword >/dev/null 2>&1; then
    account_password=$("$kxreg" get "$qmr\\system" DefaultPassword)
  fi
  password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=' | head -c 12)
  (umask 077; printf '%s\n' "$password" > "$client/root-password")
  printf '%s\n%s\n' "$password" "$account_password" |
    "$flusers" "$client" --user root --recorder "Kestra,127.0.0.1,9090,$account" --cameras 16
  echo "Farlook's first start: log in as user root with password $password"
  echo "(shown once; also kept in $client/root-password, readable only by you)."
  echo "Farlook logs in to the recorder with its installation account $account."
else
  echo "Log in to Farlook as root with the password of $client/root-password (unless changed since)."
fi

pids=()
stop() {
  trap - INT TERM
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap stop INT TERM

scripts/run &
pids+=($!)
KX_APPDIR="$client" "$client/Farlook" &
pids+=($!)
echo "Farlook log: $client/FLhistory.log"
# Either program's end ends the other.
wait -n "${pids[@]}" || true
stop
