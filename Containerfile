# tarquel-serve in a container: the Debian package of this checkout on Debian 12 slim,
# run as a non-root user, with the configuration and the store as volumes.
#
#   make deb
#   docker build -f Containerfile -t tarquel:1.0.0.1 .      (or podman build)
#   docker run --rm -p 127.0.0.1:8325:8325 -v tarquel-state:/var/lib/tarquel tarquel:1.0.0.1
#
# The same image runs tarquel-scan (the Indexed Job in deploy/): give a command in place of
# the entry point. docs/PACKAGING.md says what was and was not run of this file.
FROM debian:12-slim

# The service's user, with a fixed id, made before the package so that its postinst keeps
# it: Kubernetes' runAsNonRoot can check a numeric user only.
RUN groupadd --system --gid 10001 tarquel \
 && useradd --system --uid 10001 --gid tarquel --home-dir /var/lib/tarquel \
      --no-create-home --shell /usr/sbin/nologin tarquel

# The package pulls its dependencies; systemd-standalone-sysusers stands in for systemd,
# which a container does not run, as the package's user creation allows.
COPY build/deb/tarquel_*.deb /tmp/
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      /tmp/tarquel_*.deb systemd-standalone-sysusers \
 && rm -rf /var/lib/apt/lists/* /tmp/tarquel_*.deb

VOLUME ["/etc/tarquel", "/var/lib/tarquel"]
USER 10001:10001
WORKDIR /var/lib/tarquel
EXPOSE 8325
# The package's configuration listens on loopback; in a container the port must be
# reachable from outside it.
ENTRYPOINT ["tarquel-serve"]
CMD ["--config", "/etc/tarquel/tarquel.yaml", "--listen", "0.0.0.0:8325"]
