#!/usr/bin/env bash
# A register shared between machines, for real: a GlusterFS volume of one
# brick, served by a glusterd of its own inside a network namespace with only
# loopback, and mounted twice through FUSE, as two desks would mount it.
#
#   volume-condiviso.sh esegui COMMAND...   sets the volume up, runs COMMAND,
#                                           tears everything down; COMMAND's status
#   volume-condiviso.sh uccidi-brick | avvia-brick | uccidi-client a|b | monta a|b
#                                           from inside COMMAND
#
# COMMAND gets CONDIVISA_A and CONDIVISA_B (the two mounts), CONDIVISA_BRICK
# (the brick's folder) and CONDIVISA_SCRIPT (this script, for the
# subcommands). The volume and the mounts have the options the manual page
# names for a shared register; with CONDIVISA_OPZIONI=predefinite they keep
# GlusterFS's defaults instead, to show what those lose.
#
# It touches nothing it did not make: glusterd gets a working folder, a
# management socket, logs and a pid file of its own, in a folder under
# TMPDIR (or /tmp); what glusterd writes anyway in its shared places
# (/run/gluster, /var/log/glusterfs, /var/lib/glusterd) is removed again,
# entry by entry, unless it was there before; the daemons it started are
# stopped by their process ids, also on failure and on Ctrl-C. It exits 77
# (skipped) with the reason when it cannot run here (not root, no FUSE, no
# network namespaces, no GlusterFS, a glusterd already running), and 1
# instead where CI is set: there it must run.
set -uo pipefail

VOLUME=dipendenti
OSPITE=127.0.0.2
# Without the client's caches a copy that holds the lock reads the register
# as it is now, not as its machine saw it a moment ago; with strict locks a
# brick that restarts never lets a holder go on without its lock; without
# GlusterFS's own change times (features.ctime) a replaced register's change
# time is the brick's, which does not move a moment after the replacement
# (under load it did, and the other desk's change was refused as if another
# program had rewritten the register).
OPZIONI_VOLUME=(performance.quick-read off performance.stat-prefetch off
                performance.open-behind off client.strict-locks on features.ctime off)
OPZIONI_MONTAGGIO=entry-timeout=0,attribute-timeout=0,negative-timeout=0
LUOGHI_COMUNI=(/run/gluster /var/log/glusterfs /var/lib/glusterd)

salta() {
    echo "skipped: $*"
    if [ -n "${CI:-}" ]; then
        echo "FAILED: in CI the shared volume must be tried"
        exit 1
    fi
    exit 77
}

# ---- what the set-up left for the subcommands: $CONDIVISA_SCRIPT's folder ----

STATO=${CONDIVISA_STATO:-}
leggi() { cat "$STATO/stato/$1"; }
ns() { nsenter --net="/run/netns/$(leggi netns)" "$@"; }
cli() { ns gluster --mode=script --glusterd-sock="$STATO/glusterd.socket" --log-file="$STATO/log/cli.log" "$@"; }
pid_brick() { pgrep -f -- "--brick-name $STATO/brick( |\$)" | head -1; }
# Alive: there and not a zombie (on some machines nobody reaps a daemon at once).
vivo() { [ -r "/proc/$1/stat" ] && ! awk '{ exit $3 != "Z" }' "/proc/$1/stat"; }

# Kills the brick, and takes away its pid file, which glusterd would
# otherwise trust while the dead process is not yet reaped.
uccidi_brick() {
    local pid file_pid
    pid=$(pid_brick)
    [ -n "$pid" ] || return 1
    file_pid=$(tr '\0' '\n' < "/proc/$pid/cmdline" | grep -A1 -x -- -p | tail -1)
    kill -KILL "$pid" || return 1
    while vivo "$pid"; do sleep 0.02; done
    [ -n "$file_pid" ] && rm -f -- "$file_pid"
    return 0
}
pid_client() { pgrep -f -- "--process-name fuse .*$STATO/$1\$" | head -1; }

monta() {
    local opzioni=log-file=$STATO/log/$1.log
    [ "$(leggi opzioni)" = predefinite ] || opzioni=$opzioni,$OPZIONI_MONTAGGIO
    umount -l "$STATO/$1" 2>/dev/null
    ns mount -t glusterfs -o "$opzioni" "$OSPITE:/$VOLUME" "$STATO/$1" || return 1
    pid_client "$1" >> "$STATO/stato/pid"
}

# Waits until a mount answers again, after a brick or a client restarted.
attendi() {
    local i
    for i in $(seq 1 400); do
        ls "$STATO/$1" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "the mount $1 does not answer" >&2
    return 1
}

case "${1:-}" in
    uccidi-brick) uccidi_brick; exit $? ;;
    avvia-brick)
        cli volume start "$VOLUME" force >/dev/null || exit 1
        pid_brick >> "$STATO/stato/pid"
        attendi a && attendi b
        exit $?
        ;;
    uccidi-client) kill -KILL "$(pid_client "$2")"; exit $? ;;
    monta) monta "$2" && attendi "$2"; exit $? ;;
    esegui) shift ;;
    *)
        echo "usage: $0 esegui COMMAND... | uccidi-brick | avvia-brick | uccidi-client a|b | monta a|b" >&2
        exit 2
        ;;
esac

# ---- set-up ----

[ "$(id -u)" = 0 ] || salta "needs root, for network namespaces, glusterd and FUSE mounts"
for comando in glusterd gluster ip nsenter mount.glusterfs pgrep; do
    command -v "$comando" >/dev/null ||
        salta "$comando not found (Debian packages glusterfs-server, glusterfs-client, iproute2, procps)"
done
[ -c /dev/fuse ] || salta "no /dev/fuse: FUSE is not available"
# (a process that has ended but not been reaped yet is no glusterd at work)
if ps -eo stat=,comm= | awk '$1 !~ /^Z/ && ($2 == "glusterd" || $2 == "glusterfsd") { t = 1 } END { exit !t }'; then
    salta "a glusterd is already running here: this test leaves it alone"
fi
# glusterd's own socket, where a glusterd of the machine listens: this test's
# glusterd listens on one in its state folder instead, and leaves that path alone.
for socket in /run/glusterd.socket /var/run/glusterd.socket /run/gluster/glusterd.socket; do
    [ -e "$socket" ] && salta "$socket belongs to a glusterd this test did not start"
done
STATO=$(mktemp -d "${TMPDIR:-/tmp}/dipendenti-condivisa-XXXXXX") || salta "no temporary folder in ${TMPDIR:-/tmp}"
# Until there is more to tear down (smonta, below), the state folder alone.
trap 'rm -rf "$STATO"' EXIT
# A socket's path holds at most 107 bytes.
SOCKET=$STATO/glusterd.socket
if [ ${#SOCKET} -gt 107 ]; then
    salta "the temporary folder's path is too long for a socket: $STATO (set TMPDIR shorter)"
fi
NETNS=dipendenti-condivisa-$$
ip netns add "$NETNS" 2>/dev/null || salta "network namespaces cannot be made here"
mkdir -p "$STATO"/{stato,lavoro,brick,a,b,log}
echo "$NETNS" > "$STATO/stato/netns"
echo "${CONDIVISA_OPZIONI:-raccomandate}" > "$STATO/stato/opzioni"
: > "$STATO/stato/pid"
# What the shared places hold before: only what is new is removed at the end.
for luogo in "${LUOGHI_COMUNI[@]}"; do
    [ -e "$luogo" ] && find "$luogo" -mindepth 1 >> "$STATO/stato/prima"
done
touch "$STATO/stato/prima"

smonta() {
    local i
    for i in a b; do umount -l "$STATO/$i" 2>/dev/null; done
    # The daemons this run started, by their process ids, glusterd last.
    local pid
    for pid in $(tac "$STATO/stato/pid"); do kill -KILL "$pid" 2>/dev/null; done
    for pid in $(tac "$STATO/stato/pid"); do
        while vivo "$pid"; do sleep 0.05; done
    done
    ip netns del "$NETNS" 2>/dev/null
    for luogo in "${LUOGHI_COMUNI[@]}"; do
        [ -e "$luogo" ] || continue
        find "$luogo" -mindepth 1 -depth | while IFS= read -r voce; do
            grep -qxF -- "$voce" "$STATO/stato/prima" || rm -rf -- "$voce"
        done
    done
    rm -rf "$STATO"
}
trap smonta EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ip netns exec "$NETNS" ip link set lo up || salta "loopback cannot be brought up in a namespace"
cat > "$STATO/glusterd.vol" <<FINE
volume management
    type mgmt/glusterd
    option working-directory $STATO/lavoro
    option glusterd-sockfile $SOCKET
    option transport-type socket
    option transport.socket.listen-port 24007
    option transport.socket.read-fail-log off
    option ping-timeout 0
    option event-threads 1
end-volume
FINE
# nsenter becomes glusterd: the process id is glusterd's.
nsenter --net="/run/netns/$NETNS" glusterd -N --volfile="$STATO/glusterd.vol" \
    --log-file="$STATO/log/glusterd.log" --pid-file="$STATO/stato/glusterd.pid" \
    > "$STATO/log/glusterd.out" 2>&1 &
echo $! >> "$STATO/stato/pid"
disown
pronto=0
for i in $(seq 1 200); do
    if cli volume list >/dev/null 2>&1; then pronto=1; break; fi
    sleep 0.05
done
if [ $pronto != 1 ]; then
    echo "FAILED: glusterd did not start"; cat "$STATO/log/glusterd.log"; exit 1
fi
cli volume create "$VOLUME" "$OSPITE:$STATO/brick" force >/dev/null || exit 1
if [ "$(leggi opzioni)" != predefinite ]; then
    for ((i = 0; i < ${#OPZIONI_VOLUME[@]}; i += 2)); do
        cli volume set "$VOLUME" "${OPZIONI_VOLUME[i]}" "${OPZIONI_VOLUME[i + 1]}" >/dev/null || exit 1
    done
fi
cli volume start "$VOLUME" >/dev/null || exit 1
pid_brick >> "$STATO/stato/pid"
monta a && monta b && attendi a && attendi b || { echo "FAILED: the volume cannot be mounted"; exit 1; }
echo "volume $VOLUME on $OSPITE in namespace $NETNS, options: $(leggi opzioni); mounts $STATO/a and $STATO/b"

CONDIVISA_A=$STATO/a CONDIVISA_B=$STATO/b CONDIVISA_BRICK=$STATO/brick \
CONDIVISA_STATO=$STATO CONDIVISA_SCRIPT=$(readlink -f "$0") "$@"
