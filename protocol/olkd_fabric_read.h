/*
 * The fabric's state: a read of olkd-sim's own, which the library never sends.
 * olkd-role sends it through the transport, as it sends the configuration read
 * (olkd_config_read.h).
 *
 * Opcode OLKD_OPC_FABRIC_GET with message type GET_REQ, service 37 and no payload. The
 * answer is text, lines ended by '\n', fields separated by one blank and encoded as the
 * configuration read's:
 *
 *   switch NAME PREFIX                  (first; "switch % %" for a daemon in no fabric,
 *                                        and nothing follows)
 *   distribution on|off                 (the fabric's setting)
 *   revision REV                        (the fabric's last commit; 0 for none yet)
 *   lock SWITCH USER UID SESSION        (when the lock is held; SESSION a short digest)
 *   member NAME APPLIED LAG             (each switch registered, by name: the revision
 *                                        it has applied, and how many revisions that is
 *                                        before the last commit; 0: it has it)
 *
 * The read asks etcd; when etcd cannot be reached in the daemon's --fabric-timeout, it
 * is answered OLKD_SIM_ERR_FABRIC_UNREACHABLE with no text.
 */
#ifndef OLKD_FABRIC_READ_H
#define OLKD_FABRIC_READ_H

#define OLKD_OPC_FABRIC_GET 0x1E12u

#endif /* OLKD_FABRIC_READ_H */
