#!/usr/bin/env bash
# Starts a Dovecot IMAP server for the mail tests: implicit TLS only, on a free loopback port,
# one user with a password made up here, Maildir and all of Dovecot's state under the run
# folder, so several checkouts can run their own at once. Prints Dovecot's process id on
# standard output and appends QUARROW_TEST_IMAP_* lines to $1/env.
#   $1                  the run folder (made by test.sh for one run, removed at its end; as root,
#                       the user nobody must be able to pass through it)
#   QUARROW_TEST_CERTS  the test key material (server.pem and server.key for localhost)
set -euo pipefail
# Dovecot is installed in /usr/sbin, which an ordinary user's PATH leaves out.
PATH="$PATH:/usr/sbin:/sbin"
run=$1
certs=${QUARROW_TEST_CERTS:?QUARROW_TEST_CERTS must name the test certificate folder}
dir="$run/dovecot"
rm -rf "$dir"
mkdir -p "$dir/home/quarrow"

user=quarrow
# Random, with a double quote and a backslash so that quoting is tested against a real server.
password="$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')\"x\\y"

# Dovecot refuses to keep mail as root: as root, mail belongs to nobody and Dovecot's own
# processes to its package's users; otherwise everything runs as the calling user.
if [[ $(id -u) -eq 0 ]]; then
    mail_uid=nobody
    mail_gid=$(id -gn nobody)
    login_user=dovenull
    internal_user=dovecot
    internal_group=dovecot
    chroot_setting="" # the services' own (an empty folder, a login folder)
    chown -R "$mail_uid:$mail_gid" "$dir/home"
    if ! setpriv --reuid="$mail_uid" --regid="$mail_gid" --clear-groups test -w "$dir/home/quarrow"; then
        echo "dovecot.sh: $mail_uid cannot reach $dir/home; put the run folder where it can" >&2
        exit 1
    fi
else
    mail_uid=$(id -un)
    mail_gid=$(id -gn)
    login_user=$mail_uid
    internal_user=$mail_uid
    internal_group=$mail_gid
    chroot_setting="chroot =" # only root may chroot
fi

printf '%s:{PLAIN}%s\n' "$user" "$password" > "$dir/users"
chmod 600 "$dir/users"
chown "$internal_user" "$dir/users" # read by Dovecot's auth process

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

write_config() { # port
    cat > "$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/state
instance_name = quarrow-test-$1
log_path = $dir/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_cert = <$certs/server.pem
ssl_key = <$certs/server.key
auth_mechanisms = plain
auth_failure_delay = 0
default_login_user = $login_user
default_internal_user = $internal_user
default_internal_group = $internal_group
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/users
}
userdb {
  driver = static
  args = uid=$mail_uid gid=$mail_gid home=$dir/home/%u
}
mail_location = maildir:~/Maildir
# No growing penalty for failed logins from one address, so refusal tests stay fast.
service anvil {
  $chroot_setting
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service imap-login {
  $chroot_setting
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    port = $1
    ssl = yes
  }
}
CONF
}

# Another checkout may take the port between the probe and the bind; Dovecot then exits at
# once and the next port is tried.
for attempt in 1 2 3 4 5 6 7 8; do
    port=$(shuf -i 20000-60999 -n 1)
    port_in_use "$port" && continue
    write_config "$port"
    dovecot -F -c "$dir/dovecot.conf" </dev/null >>"$dir/dovecot.out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        if port_in_use "$port"; then
            {
                printf 'QUARROW_TEST_IMAP_HOST=localhost\n'
                printf 'QUARROW_TEST_IMAP_PORT=%s\n' "$port"
                printf 'QUARROW_TEST_IMAP_USER=%s\n' "$user"
                printf 'QUARROW_TEST_IMAP_PASSWORD=%q\n' "$password"
            } >> "$run/env"
            echo "$pid"
            exit 0
        fi
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done
# The run folder goes with the failed run: its logs are shown here.
echo "dovecot.sh: Dovecot did not start:" >&2
tail -n 20 "$dir/dovecot.log" "$dir/dovecot.out" >&2 2>/dev/null || true
exit 1
