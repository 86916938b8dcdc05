#!/usr/bin/env bash
# Makes the traffic of real servers and clients of one application protocol
# inside a network namespace of its own (so that the standard ports are
# free) and captures it from the namespace's loopback into $1/$2.pcap.
# $2: redis, mqtt, tftp, radius, ftp, smtp or sip. Needs root, ip(8),
# tcpdump and the protocol's programs (see app_peer_test.cpp).
set -u
DIR=$1
WHAT=$2
PY=/usr/bin/python3
[ -x $PY ] || PY=python3
NS=nodrix-app-$WHAT-$$
ip netns add "$NS" || exit 1
trap 'ip netns del "$NS"' EXIT
X="ip netns exec $NS"
$X ip link set lo up || exit 1

listening() {  # waits until something listens on port $1 ($2: t or u)
  for _ in $(seq 100); do
    $X ss -ln"${2:-t}" | grep -q ":$1 " && return 0
    sleep 0.1
  done
  return 1
}

# Without --immediate-mode the last packets may still sit in the kernel's
# buffer block when tcpdump is told to stop.
$X tcpdump -i lo --immediate-mode -B 8192 -U -Z root -w "$DIR/$WHAT.pcap" >/dev/null 2>"$DIR/$WHAT.td" & TD=$!
for _ in $(seq 100); do grep -q "listening on" "$DIR/$WHAT.td" && break; sleep 0.1; done
sleep 0.2
W=$DIR/$WHAT.d
mkdir -p "$W"

case $WHAT in
redis)
  $X redis-server --port 6379 --bind 127.0.0.1 --save '' --appendonly no --dir "$W" >/dev/null 2>&1 & S=$!
  listening 6379
  R="$X redis-cli -h 127.0.0.1"
  $R SET greeting hello; $R GET greeting; $R MGET greeting nosuch; $R INCR counter; $R INCRBY counter -5
  $R GET nosuch; $R LPUSH greeting x; $R DEL greeting counter
  # A pipelined batch in one segment, its replies in another.
  resp() { printf '*%d\r\n' $#; for w in "$@"; do printf '$%d\r\n%s\r\n' ${#w} "$w"; done; }
  { resp SET a 1; resp SET b 2; resp INCR a; resp GET b; resp RPUSH l x y z; resp LRANGE l 0 -1; } | $R --pipe
  kill $S; wait $S
  ;;
mqtt)
  printf 'listener 1883 127.0.0.1\nallow_anonymous true\npersistence false\n' >"$W/m.conf"
  $X mosquitto -c "$W/m.conf" >/dev/null 2>&1 & S=$!
  listening 1883
  H="-h 127.0.0.1"
  $X mosquitto_sub $H -t 'a/#' -q 2 -C 4 -i sub311 -k 30 >/dev/null & C1=$!
  $X mosquitto_sub $H -V mqttv5 -t 'a/#' -q 1 -C 4 -i sub5 -D subscribe user-property who sub5 >/dev/null & C2=$!
  sleep 0.5
  $X mosquitto_pub $H -t a/zero -m zero -q 0 -i p0
  $X mosquitto_pub $H -t a/one -m one -q 1 -i p1 -u alice -P secret
  $X mosquitto_pub $H -V mqttv5 -t a/two -m two -q 2 -i p2 -D publish user-property key value \
    -D publish content-type text/plain -D publish message-expiry-interval 60 -D connect session-expiry-interval 30
  $X mosquitto_pub $H -t a/kept -m kept -r -q 1 -i p3 --will-topic a/will --will-payload gone
  wait $C1 $C2
  # Clears the retained message again: an empty retained publish.
  $X mosquitto_pub $H -V mqttv5 -t a/kept -n -r -q 1 -i p4
  kill $S; wait $S
  ;;
tftp)
  mkdir -p "$W/root"
  echo hello >"$W/root/small.txt"
  head -c 1300 /dev/urandom >"$W/root/boot.bin"
  $X dnsmasq --keep-in-foreground --port=0 --enable-tftp --tftp-root="$W/root" --listen-address=127.0.0.1 \
    --bind-interfaces --pid-file="$W/pid" --user=root --log-facility="$W/log" & S=$!
  listening 69 u
  U=tftp://127.0.0.1
  $X curl -s -o "$W/1" $U/small.txt
  $X curl -s --tftp-blksize 1024 -o "$W/2" $U/boot.bin
  $X curl -s --tftp-no-options -o "$W/3" $U/boot.bin
  $X curl -s -o "$W/4" $U/missing.txt
  kill $S; wait $S
  ;;
radius)
  cp -a /etc/freeradius/3.0 "$W/raddb"
  # No delay before a reject; the server stays root, so that it reads the
  # copy in the test's private directory.
  sed -i -e 's/reject_delay = 1/reject_delay = 0/' -e 's/^\s*\(user\|group\) = freerad/#&/' "$W/raddb/radiusd.conf"
  A=$W/raddb/mods-config/files/authorize
  { printf 'alice Cleartext-Password := "wonder"\n'
    printf '\tReply-Message := "Hello, alice", Session-Timeout := 3600, Framed-IP-Address := 10.9.8.7\n'
    cat "$A"; } >"$W/users"
  cp "$W/users" "$A"
  chmod -R a+rX "$W"
  $X freeradius -f -d "$W/raddb" -l "$W/log" & S=$!
  for _ in $(seq 100); do grep -q "Ready to process" "$W/log" 2>/dev/null && break; sleep 0.1; done
  listening 1812 u
  listening 1813 u
  sleep 0.3
  C="$X radclient -x 127.0.0.1"
  echo 'User-Name = "alice", User-Password = "wonder", NAS-IP-Address = 127.0.0.1, NAS-Port = 7,
Message-Authenticator = 0x00' | $C:1812 auth testing123
  echo 'User-Name = "alice", User-Password = "wrong", NAS-Identifier = "nas1",
Cisco-AVPair = "ip:addr-pool=p1", MS-Primary-DNS-Server = 10.0.0.53' | $C:1812 auth testing123
  echo 'User-Name = "alice", Acct-Status-Type = Start, Acct-Session-Id = "s1", Framed-IP-Address = 10.1.2.3,
Cisco-AVPair = "shell:priv-lvl=15", Event-Timestamp = 1700000000' | $C:1813 acct testing123
  kill $S; wait $S
  ;;
ftp)
  mkdir -p "$W/root"
  echo "hello over ftp" >"$W/root/a.txt"
  $X $PY -m pyftpdlib -i 127.0.0.1 -p 21 -d "$W/root" -u alice -P secret -w >"$W/log" 2>&1 & S=$!
  listening 21
  U=ftp://alice:secret@127.0.0.1
  $X curl -s $U/a.txt -o /dev/null                                    # EPSV
  $X curl -s --disable-epsv $U/ -o /dev/null                          # PASV, LIST
  $X curl -s -P 127.0.0.1 $U/a.txt -o /dev/null                       # EPRT
  $X curl -s -P 127.0.0.1 --disable-eprt -T "$W/root/a.txt" $U/up.txt # PORT, STOR
  $X curl -s $U/missing.txt -o /dev/null                              # 550
  kill $S; wait $S
  ;;
smtp)
  echo "attached text" >"$W/note.txt"
  $X $PY -m aiosmtpd -n -l 127.0.0.1:25 -c aiosmtpd.handlers.Sink >"$W/log" 2>&1 & S=$!
  listening 25
  M="$X swaks --server 127.0.0.1:25 --helo client.example --from alice@example.org"
  $M --to bob@example.org --header "Subject: Hello from swaks" --body "Just a short note." --attach "$W/note.txt" >/dev/null 2>&1
  $M --to carol@example.org,dave@example.org --header "Subject: second" --body "plain" >/dev/null 2>&1
  kill $S; wait $S
  ;;
sip)
  # A call with RTP: the caller plays a little PCMA and a DTMF digit, the
  # callee echoes the RTP back.
  mkdir -p "$W/pcap"
  editcap -r /usr/share/sip-tester/g711a.pcap "$W/pcap/g711a.pcap" 1-10
  cp /usr/share/sip-tester/dtmf_2833_1.pcap "$W/pcap/"
  $X sipp -sd uac_pcap | sed -e 's/milliseconds="8000"/milliseconds="300"/; s/milliseconds="1000"/milliseconds="200"/' >"$W/uac.xml"
  cd "$W"
  $X timeout 20 sipp -sn uas -i 127.0.0.1 -p 5060 -mi 127.0.0.1 -mp 6000 -rtp_echo -m 1 -nostdin >/dev/null 2>&1 & S=$!
  listening 5060 u
  $X timeout 20 sipp 127.0.0.1:5060 -sf uac.xml -i 127.0.0.1 -p 5061 -mi 127.0.0.1 -m 1 -nostdin >/dev/null 2>&1
  wait $S
  cd - >/dev/null
  ;;
*)
  echo "unknown traffic $WHAT" >&2
  ;;
esac

sleep 0.3
kill $TD
wait $TD
test -s "$DIR/$WHAT.pcap"
