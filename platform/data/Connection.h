// TCustomConnection: the base of database connections, with its clients and the
// before/after connect and disconnect events.
//
// Connected follows DoConnect/DoDisconnect of the derived class, fired between BeforeConnect and
// AfterConnect (BeforeDisconnect and AfterDisconnect). Clients (datasets and other objects)
// register with the connection; each hears about connects and disconnects through its callback,
// and datasets also through DataEvent(deConnectChange). A connection read from a stream with
// Connected true connects in Loaded. A client must unregister before it is destroyed.
#pragma once

#include <functional>
#include <vector>

#include "platform/core/Classes.h"

namespace platform::data {

class TDataSet;

class TCustomConnection : public TComponent {
  public:
    using TConnectChangeEvent = std::function<void(TCustomConnection& sender, bool connecting)>;

    explicit TCustomConnection(TComponent* owner);
    ~TCustomConnection() override;

    std::string ClassName() const override { return "TCustomConnection"; }

    bool Connected() const { return GetConnected(); }
    void SetConnected(bool connected);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    void RegisterClient(TObject* client, TConnectChangeEvent onChange = nullptr);
    void UnRegisterClient(TObject* client);
    // The registered clients that are datasets, in registration order.
    int DataSetCount() const;
    TDataSet* DataSets(int index) const;
    int ClientCount() const { return static_cast<int>(clients_.size()); }

    TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

  protected:
    virtual void DoConnect() {}
    virtual void DoDisconnect() {}
    virtual bool GetConnected() const { return false; }
    virtual void SendConnectEvent(bool connecting);
    void Loaded() override;
    bool StreamedConnected() const { return streamedConnected_; }

  private:
    struct Client {
        TObject* object;
        TConnectChangeEvent onChange;
    };
    std::vector<Client> clients_;
    bool streamedConnected_ = false;
};

}  // namespace platform::data
