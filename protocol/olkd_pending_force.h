/*
 * The forced abort: a request of olkd-sim's own, which the library never sends.
 * olkd-role sends it through the transport, as it sends the configuration read
 * (olkd_config_read.h).
 *
 * Opcode OLKD_OPC_PENDING_FORCE_ABORT with message type SET_REQ, service 37 and no
 * payload: the pending change of fabric distribution is dropped whichever session holds
 * it, when the peer is root or of the holder's uid (else OLKD_SIM_ERR_LOCKED); with
 * nothing pending and no holder, OLKD_SIM_ERR_NOTHING_PENDING. The log names the holder
 * and the sender.
 */
#ifndef OLKD_PENDING_FORCE_H
#define OLKD_PENDING_FORCE_H

#define OLKD_OPC_PENDING_FORCE_ABORT 0x1E11u

#endif /* OLKD_PENDING_FORCE_H */
