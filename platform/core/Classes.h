// The component model and collections of the class library: TObject, TPersistent, TComponent,
// TCollection and TCollectionItem, and the definition collections (TDefCollection, TNamedItem)
// on which field, index and parameter lists are built.
//
// Ownership: a component created with an owner belongs to it. The owner keeps its components in
// creation order and frees them, last first, when it is destroyed; deleting a component takes it
// out of its owner's list. A component created without an owner belongs to its creator. A
// collection owns its items: Add and Insert create them through the collection's item factory,
// Delete and Clear free them, and deleting an item takes it out of its collection.
//
// Notifications: when a component is inserted into or removed from an owner, the owner and all
// of the owner's components receive Notification(component, opInsert / opRemove). A component
// that asked for FreeNotification of another receives Notification(other, opRemove) when the
// other one is destroyed; the link goes both ways and is dropped before the call, so a derived
// Notification need not call the base one to keep the lists sound.
//
// Destruction order: ~TComponent runs after the destructors of the derived classes. A derived
// class whose Notification must still see its own members while its owned components go away
// calls DestroyComponents() (and Destroying()) at the top of its own destructor.
//
// Collections: every change (insert, remove, an item's Changed) calls the virtual Update hook,
// at once when no BeginUpdate bracket is open, else once when the outermost bracket closes.
// Definition collections add the "up to date" flag, the definition-changed event and lookup by
// name without regard to letter case; named items refuse a name that another item of their
// definition collection has. Not thread-safe: everything runs in the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/NameTable.h"
#include "platform/core/Sets.h"

namespace platform {

class TStringList;

// The root of the class library's objects: a virtual destructor and the class name that error
// messages and default display names use.
class TObject {
  public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    virtual std::string ClassName() const { return "TObject"; }
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// Raised by components and lists for a bad name or an index out of range.
class EComponentError : public Exception {
  public:
    using Exception::Exception;
};
class EListError : public Exception {
  public:
    using Exception::Exception;
};

// An object that can copy itself from another: Assign asks the source to AssignTo this object
// when this object's class does not know the source; a pair that no class knows raises
// EConvertError "Não é possível atribuir <source class> a <target class>".
class TPersistent : public TObject {
  public:
    std::string ClassName() const override { return "TPersistent"; }

    virtual void Assign(const TPersistent* source);
    virtual void AssignTo(TPersistent* dest) const;
    // The object that owns this one (a component's owner, an item's collection, ...), or none.
    virtual TPersistent* GetOwner() const { return nullptr; }

  protected:
    [[noreturn]] void AssignError(const TPersistent* source) const;
};

enum class TOperation { opInsert, opRemove };

enum class TComponentStateFlag {
    csLoading,     // being read from a stream; Loaded ends it
    csReading,     // its own properties are being read
    csDestroying,  // being destroyed
    csDesigning,   // never set: the program has no designer
};
using TComponentState = TSet<TComponentStateFlag>;

class TComponent : public TPersistent {
  public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    std::string ClassName() const override { return "TComponent"; }

    const std::string& Name() const { return name_; }
    // Refuses a name that another component of the same owner has (letter case ignored) with
    // EComponentError "Um componente chamado <name> já existe".
    virtual void SetName(const std::string& name);

    TComponent* Owner() const { return owner_; }
    TPersistent* GetOwner() const override { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    // The owned components in the order they were inserted; EListError for a bad index.
    TComponent* Components(int index) const;
    // This component's position in its owner's list, -1 without an owner.
    int ComponentIndex() const;
    // The owned component of that name, letter case ignored; none for an empty name.
    TComponent* FindComponent(std::string_view name) const;

    // Makes this component the owner of the given one (taking it from its previous owner).
    void InsertComponent(TComponent* component);
    // Gives up ownership of the component: it then belongs to the caller.
    void RemoveComponent(TComponent* component);
    // Frees every owned component, last first.
    void DestroyComponents();

    TComponentState ComponentState() const { return state_; }
    // Sets csDestroying on this component and every component it owns.
    void Destroying();

    // Asks to be told (Notification(component, opRemove)) when the component is destroyed.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    // The stand-in for reading the component from a stream: BeginLoading sets csLoading and
    // csReading on it and its owned components; EndLoading clears csReading and calls Loaded on
    // each of them (owned components first), which clears csLoading.
    void BeginLoading();
    void EndLoading();

  protected:
    // Called after the component's properties were read; clears csLoading.
    virtual void Loaded();
    // The base forwards the notification to every owned component, last first, and drops a
    // free-notification link to a component that goes away.
    virtual void Notification(TComponent* component, TOperation operation);

    void SetComponentStateFlag(TComponentStateFlag flag, bool on);

  private:
    void LinkOwned(TComponent* component);
    void UnlinkOwned(TComponent* component);
    void DropFreeNotify(TComponent* component);

    std::string name_;
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> freeNotifies_;
    TComponentState state_;
};

// Raises EDatabaseError; a named component's name and ": " come before the message.
[[noreturn]] void DatabaseError(std::string messageUtf8, const TComponent* component);

class TCollection;

enum class TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TNamedItem;
class TDefCollection;

class TCollectionItem : public TPersistent {
  public:
    TCollectionItem() = default;
    // An item still in a collection leaves it (the collection's Update hook runs).
    ~TCollectionItem() override;

    std::string ClassName() const override { return "TCollectionItem"; }

    TCollection* Collection() const { return collection_; }
    // Moves the item into another collection (or out of every one, with nullptr); the new
    // collection takes ownership, leaving every one makes the caller the owner.
    void SetCollection(TCollection* collection);
    int Index() const;
    void SetIndex(int index);
    // A number unique within the collection, given when the item enters it.
    int ID() const { return id_; }
    TPersistent* GetOwner() const override;

    std::string DisplayName() const { return GetDisplayName(); }
    virtual void SetDisplayName(const std::string& name);
    // The item as a named item, nullptr when it is none: the look-ups by name ask every item
    // without a type test each time.
    virtual const TNamedItem* AsNamedItem() const noexcept { return nullptr; }

  protected:
    // The class name unless a derived item has a better one.
    virtual std::string GetDisplayName() const { return ClassName(); }
    // Reports a change to the collection's Update hook: this item, or every item.
    void Changed(bool allItems);

  private:
    friend class TCollection;
    TCollection* collection_ = nullptr;
    int id_ = 0;
};

class TCollection : public TPersistent {
  public:
    using TItemFactory = std::function<std::unique_ptr<TCollectionItem>()>;

    // The factory makes a new item of the collection's item class.
    TCollection(TPersistent* owner, TItemFactory itemFactory);
    ~TCollection() override;

    template <typename Item>
    static TItemFactory ItemClass() {
        return [] { return std::unique_ptr<TCollectionItem>(std::make_unique<Item>()); };
    }

    std::string ClassName() const override { return "TCollection"; }
    TPersistent* GetOwner() const override { return owner_; }
    // The collection as a definition collection, nullptr when it is none (no type test).
    virtual TDefCollection* AsDefCollection() noexcept { return nullptr; }

    int Count() const { return static_cast<int>(items_.size()); }
    // EListError "Índice de lista fora dos limites (<index>)" for a bad index.
    TCollectionItem* Items(int index) const;
    TCollectionItem* Add();
    TCollectionItem* Insert(int index);
    void Delete(int index);
    void Clear();
    TCollectionItem* FindItemID(int id) const;

    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }

    // From another collection: clears this one and adds a copy (item Assign) of each item,
    // inside one update bracket.
    void Assign(const TPersistent* source) override;

  protected:
    // The change hook: item is the changed item, or nullptr when the whole list may have
    // changed. Runs only outside update brackets.
    virtual void Update(TCollectionItem* item);
    virtual void Notify(TCollectionItem* item, TCollectionNotification action);
    void Changed();

  private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* item, int index);
    void RemoveItem(TCollectionItem* item);

    TPersistent* owner_;
    TItemFactory itemFactory_;
    std::vector<TCollectionItem*> items_;  // owned
    int updateCount_ = 0;
    int nextId_ = 0;
};

class TNamedItem;

// A collection of named definitions belonging to a dataset component.
class TDefCollection : public TCollection {
  public:
    TDefCollection(TComponent* dataSet, TPersistent* owner, TItemFactory itemFactory);

    std::string ClassName() const override { return "TDefCollection"; }
    TDefCollection* AsDefCollection() noexcept override { return this; }

    TComponent* DataSet() const { return dataSet_; }
    // True once the definitions were brought up to date (UpdateDefs); a change clears it.
    bool Updated() const { return updated_; }
    void SetUpdated(bool updated) { updated_ = updated; }
    // Fired after the definitions changed (outside an update bracket and outside UpdateDefs).
    TNotifyEvent OnUpdate;

    // The first item whose name equals the given one without regard to letter case.
    TNamedItem* Find(std::string_view name) const;
    int IndexOf(std::string_view name) const;
    void GetItemNames(TStringList& list) const;
    // Runs the refill routine inside an update bracket when the definitions are not up to
    // date, without firing OnUpdate, and marks them up to date.
    void UpdateDefs(const std::function<void()>& refill);

  protected:
    void Update(TCollectionItem* item) override;
    void Notify(TCollectionItem* item, TCollectionNotification action) override;

  private:
    friend class TNamedItem;

    TComponent* dataSet_;
    bool updated_ = false;
    int internalUpdateCount_ = 0;
    TNameTable<TNamedItem> names_;  // every named item of the collection
};

class TNamedItem : public TCollectionItem {
  public:
    TNamedItem() = default;
    // Leaves its collection's name table while the name is still there to find it by.
    ~TNamedItem() override;

    std::string ClassName() const override { return "TNamedItem"; }

    const std::string& Name() const { return name_; }
    // In a definition collection, a name another item has (letter case ignored) raises
    // EDatabaseError "Um componente chamado <name> já existe".
    virtual void SetName(const std::string& name);
    void SetDisplayName(const std::string& name) override { SetName(name); }
    const TNamedItem* AsNamedItem() const noexcept override { return this; }

  protected:
    std::string GetDisplayName() const override { return name_; }

  private:
    std::string name_;
};

}  // namespace platform
