// The connection base class (see Connection.h).
#include "platform/data/Connection.h"

#include <algorithm>

#include "platform/data/DataSet.h"

namespace platform::data {

TCustomConnection::TCustomConnection(TComponent* owner) : TComponent(owner) {}

TCustomConnection::~TCustomConnection() = default;

void TCustomConnection::SetConnected(bool connected) {
    // While the component is being read from a stream, the requested state is only stored; Loaded
    // applies it once reading has finished.
    if (ComponentState().Contains(TComponentStateFlag::csReading)) {
        streamedConnected_ = connected;
        return;
    }
    // Setting the current state again fires no events and touches no clients.
    if (connected == GetConnected()) return;
    if (connected) {
        if (BeforeConnect) BeforeConnect(this);
        // If DoConnect throws, the clients are not notified and AfterConnect does not run.
        DoConnect();
        SendConnectEvent(true);
        if (AfterConnect) AfterConnect(this);
    } else {
        if (BeforeDisconnect) BeforeDisconnect(this);
        // Clients hear of a disconnect before DoDisconnect runs, which is the reverse of the
        // connect order.
        SendConnectEvent(false);
        DoDisconnect();
        if (AfterDisconnect) AfterDisconnect(this);
    }
}

void TCustomConnection::Loaded() {
    TComponent::Loaded();
    if (streamedConnected_) {
        // The flag is cleared before connecting, so a second Loaded does not connect again.
        streamedConnected_ = false;
        SetConnected(true);
    }
}

void TCustomConnection::RegisterClient(TObject* client, TConnectChangeEvent onChange) {
    for (Client& entry : clients_) {
        // A client registered twice keeps one entry and its position; only its handler is
        // replaced.
        if (entry.object == client) {
            entry.onChange = std::move(onChange);
            return;
        }
    }
    clients_.push_back(Client{client, std::move(onChange)});
}

void TCustomConnection::UnRegisterClient(TObject* client) {
    // Removes every entry for the client; a client that was never registered is ignored.
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [client](const Client& entry) { return entry.object == client; }),
                   clients_.end());
}

int TCustomConnection::DataSetCount() const {
    int count = 0;
    for (const Client& entry : clients_) {
        if (dynamic_cast<TDataSet*>(entry.object) != nullptr) ++count;
    }
    return count;
}

// index counts only clients that are data sets, in registration order. A negative index, or one at
// or past DataSetCount, reaches DatabaseError.
TDataSet* TCustomConnection::DataSets(int index) const {
    int seen = 0;
    for (const Client& entry : clients_) {
        auto* dataSet = dynamic_cast<TDataSet*>(entry.object);
        if (dataSet == nullptr) continue;
        if (seen == index) return dataSet;
        ++seen;
    }
    DatabaseError("Índice de lista fora dos limites (" + std::to_string(index) + ")", this);
}

void TCustomConnection::SendConnectEvent(bool connecting) {
    // A client's handler may unregister clients: walk a copy and skip the ones gone.
    const std::vector<Client> snapshot = clients_;
    for (const Client& entry : snapshot) {
        const bool present =
            std::any_of(clients_.begin(), clients_.end(),
                        [&](const Client& current) { return current.object == entry.object; });
        if (!present) continue;
        // The handler comes from the snapshot, so a handler replaced during the walk still gets
        // the old call. A client that is a data set then also receives deConnectChange, with 1 for
        // connecting and 0 for disconnecting.
        if (entry.onChange) entry.onChange(*this, connecting);
        if (auto* dataSet = dynamic_cast<TDataSet*>(entry.object)) {
            dataSet->DataEvent(TDataEvent::deConnectChange, connecting ? 1 : 0);
        }
    }
}

}  // namespace platform::data
