#include "portix/factories/BusDiscovery.h"

#include "portix/system/TLC.h"

CBusDiscovery::CBusDiscovery(CNICManager* nic, uint8_t slot, uint16_t devicePort)
    : GVCP_CMD(nic, slot, 0, nullptr, devicePort) {
    // Anything longer than a full answer is not one; it is cut here and refused below.
    m_rxCapacity = gvcp::kHeaderSize + sizeof(gvcp::DISCOVERY_ACK);
    BuildHeader(gvcp::kFlagAckRequired | gvcp::kFlagBroadcastAck, gvcp::GVCP_DISCOVERY_CMD, 0);
    if (!CanSend() || nic->IsValid() == 0) {
        return;
    }
    nic->SendSS(m_slot, m_tx, gvcp::kHeaderSize, nic->IPBroadcastAddress(), m_devicePort,
                &ethframe::kBroadcastMac);
    ++m_sent;

    CTLCOverride timeout(TLC_REGISTER_COMM_TIMEOUT, kWaitMs);
    CTLCOverride retries(TLC_REGISTER_NUM_OF_RETRIES, 1);
    for (size_t datagrams = 0; datagrams < kMaxDatagrams && m_acks.size() < kMaxAnswers &&
                               nic->IsDataAvailable(m_slot) != 0;
         ++datagrams) {
        uint32_t sourceIp = 0;
        uint16_t sourcePort = 0;
        const size_t size = ReceiveAck(&sourceIp, &sourcePort);
        gvcp::ACK_VIEW ack;
        if (size == 0 || sourcePort != m_devicePort || !gvcp::DecodeAck(m_ack, size, ack) ||
            ack.answer != gvcp::GVCP_DISCOVERY_ACK || ack.ackId != m_reqId) {
            continue;  // not an answer to this discovery
        }
        ++m_result;
        m_ackId = ack.ackId;
        m_status = gvcp::HeldStatus(ack.status);
        gvcp::DISCOVERY_ACK record;
        if (ack.length == sizeof(record) && ack.lengthFits &&
            gvcp::DecodeRecord(ack.payload, ack.payloadSize, record)) {
            m_acks.push_back(record);
        }
    }
}
