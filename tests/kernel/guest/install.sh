# Prepares the system image: the built packages installed with dpkg (their
# scripts see no running systemd or udev, as on an image) and the profile
# kept in /etc/afetune/profile.
set -eu
BUILD=$1 PKGDIR=$2 PROFILE=$3
# man-db's trigger would index every manual over 9p for minutes.
rm -f /var/lib/man-db/auto-update
dpkg -i "$PKGDIR"/afetune_*.deb "$PKGDIR"/afetune-gadget_*.deb
mkdir -p /etc/afetune
cp "$PROFILE" /etc/afetune/profile
