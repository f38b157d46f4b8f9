# Shared by the scripts of this folder: where the dependency cache lives.
# KOV_WINDOWS_CACHE overrides the place.
if [ -z "${KOV_WINDOWS_CACHE:-}" ]; then
  if [ -d /var/cache/kov-windows-deps ] || { [ -w /var/cache ] && mkdir -p /var/cache/kov-windows-deps 2>/dev/null; }; then
    KOV_WINDOWS_CACHE=/var/cache/kov-windows-deps
  else
    KOV_WINDOWS_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/kov-windows-deps"
  fi
fi
export KOV_WINDOWS_CACHE
export KOV_WINDOWS_PREFIX="$KOV_WINDOWS_CACHE/prefix"
