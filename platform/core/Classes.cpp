// The component model and collections (see Classes.h).
#include "platform/core/Classes.h"

#include <algorithm>

#include "platform/core/StringList.h"

namespace platform {

namespace {

// The message is split around the name: "Um componente chamado <name> já existe".
constexpr const char* kDuplicateComponentName = "Um componente chamado ";
constexpr const char* kDuplicateComponentNameTail = " já existe";

std::string DuplicateNameMessage(std::string_view name) {
    std::string message(kDuplicateComponentName);
    message.append(name).append(kDuplicateComponentNameTail);
    return message;
}

[[noreturn]] void ListIndexError(int index) {
    throw EListError("Índice de lista fora dos limites (" + std::to_string(index) + ")");
}

// Removes only the first occurrence; a value that is absent leaves the list unchanged.
template <typename T>
void EraseOne(std::vector<T*>& list, const T* value) {
    auto it = std::find(list.begin(), list.end(), value);
    if (it != list.end()) list.erase(it);
}

}  // namespace

// --- TPersistent -----------------------------------------------------------------------------

void TPersistent::Assign(const TPersistent* source) {
    // AssignError throws and names the source "nil", so the dereference below is never reached
    // with null.
    if (source == nullptr) AssignError(nullptr);
    source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* dest) const {
    // The error is raised by the destination naming this source, which gives "Não é possível
    // atribuir <source> a <dest>".
    dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const {
    const std::string sourceName = source != nullptr ? source->ClassName() : "nil";
    throw EConvertError("Não é possível atribuir " + sourceName + " a " + ClassName());
}

// --- TComponent ------------------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) {
    if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    // Runs first, so this component and all it owns carry csDestroying while the notifications
    // below run.
    Destroying();
    // Tell every linked component, dropping each link first so that none is left dangling.
    while (!freeNotifies_.empty()) {
        TComponent* other = freeNotifies_.back();
        freeNotifies_.pop_back();
        EraseOne(other->freeNotifies_, this);
        other->Notification(this, TOperation::opRemove);
    }
    // UnlinkOwned clears each child's owner_ before deleting it, so the child's destructor does
    // not call RemoveComponent and this owner gets no opRemove for it.
    DestroyComponents();
    // Through RemoveComponent, the owner and each of its components get opRemove before this one
    // is unlinked.
    if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::SetName(const std::string& name) {
    if (name == name_) return;
    // Renames that change only letter case, and empty names, skip the lookup; renaming "Edit1" to
    // "EDIT1" never conflicts.
    if (owner_ != nullptr && !name.empty() && !SameText(name, name_)) {
        TComponent* other = owner_->FindComponent(name);
        if (other != nullptr && other != this) throw EComponentError(DuplicateNameMessage(name));
    }
    name_ = name;
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount()) ListIndexError(index);
    return components_[static_cast<std::size_t>(index)];
}

int TComponent::ComponentIndex() const {
    if (owner_ == nullptr) return -1;
    const auto& list = owner_->components_;
    return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

TComponent* TComponent::FindComponent(std::string_view name) const {
    // An empty name matches nothing, so several unnamed components can share an owner.
    if (name.empty()) return nullptr;
    for (TComponent* component : components_) {
        if (SameText(component->name_, name)) return component;
    }
    return nullptr;
}

// LinkOwned and UnlinkOwned keep the owner's list and the component's owner_ in step.
void TComponent::LinkOwned(TComponent* component) {
    components_.push_back(component);
    component->owner_ = this;
}

void TComponent::UnlinkOwned(TComponent* component) {
    EraseOne(components_, component);
    component->owner_ = nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
    // A component that already belongs to this owner is not notified again.
    if (component == nullptr || component->owner_ == this) return;
    // The name is checked before the component leaves its old owner, so a refusal leaves it where
    // it was.
    if (!component->name_.empty()) {
        TComponent* other = FindComponent(component->name_);
        if (other != nullptr) throw EComponentError(DuplicateNameMessage(component->name_));
    }
    // The old owner sends opRemove first; this owner then sends opInsert to itself and all its
    // components, the new one included.
    if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
    LinkOwned(component);
    Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    if (component == nullptr || component->owner_ != this) return;
    // Sent before unlinking, so the removed component is still in the list and gets the opRemove
    // about itself too.
    Notification(component, TOperation::opRemove);
    UnlinkOwned(component);
}

void TComponent::DestroyComponents() {
    while (!components_.empty()) {
        // The last one goes first, and it is unlinked before delete.
        TComponent* last = components_.back();
        UnlinkOwned(last);
        delete last;
    }
}

void TComponent::Destroying() {
    // The flag stops repeat work; the recursion marks the whole owned tree.
    if (state_.Contains(TComponentStateFlag::csDestroying)) return;
    state_.Include(TComponentStateFlag::csDestroying);
    for (TComponent* component : components_) component->Destroying();
}

void TComponent::FreeNotification(TComponent* component) {
    // Null and self are ignored, and both lists are kept free of duplicates.
    if (component == nullptr || component == this) return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end()) {
        freeNotifies_.push_back(component);
    }
    auto& theirs = component->freeNotifies_;
    if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    if (component == nullptr) return;
    DropFreeNotify(component);
}

// Drops the link on both sides.
void TComponent::DropFreeNotify(TComponent* component) {
    EraseOne(freeNotifies_, component);
    EraseOne(component->freeNotifies_, this);
}

void TComponent::BeginLoading() {
    state_.Include(TComponentStateFlag::csLoading).Include(TComponentStateFlag::csReading);
    for (TComponent* component : components_) component->BeginLoading();
}

void TComponent::EndLoading() {
    // Owned components finish first; then this one clears csReading and runs its own Loaded
    // override.
    for (std::size_t i = 0; i < components_.size(); ++i) components_[i]->EndLoading();
    state_.Exclude(TComponentStateFlag::csReading);
    Loaded();
}

void TComponent::Loaded() {
    state_.Exclude(TComponentStateFlag::csLoading);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
    // Every receiver drops its free-notification link to a removed component, not only the
    // component that asked for it.
    if (operation == TOperation::opRemove && component != nullptr) DropFreeNotify(component);
    // Walk from the last one; a handler may remove components from the list meanwhile.
    for (std::size_t i = components_.size(); i > 0;) {
        --i;
        // After a handler shrinks the list, the walk resumes at the new last item. With 5 items, a
        // handler at i=4 that deletes 3 leaves 2, and i becomes 2, then 1.
        if (i >= components_.size()) {
            i = components_.size();
            continue;
        }
        components_[i]->Notification(component, operation);
    }
}

void TComponent::SetComponentStateFlag(TComponentStateFlag flag, bool on) {
    if (on) {
        state_.Include(flag);
    } else {
        state_.Exclude(flag);
    }
}

void DatabaseError(std::string messageUtf8, const TComponent* component) {
    DatabaseError(std::move(messageUtf8),
                  component != nullptr ? std::string_view(component->Name()) : std::string_view());
}

// --- TCollectionItem -------------------------------------------------------------------------

TCollectionItem::~TCollectionItem() {
    // Through RemoveItem, the collection sends cnExtracting and calls Changed.
    if (collection_ != nullptr) collection_->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* collection) {
    if (collection == collection_) return;
    if (collection_ != nullptr) collection_->RemoveItem(this);
    // Appended at the end, and InsertItem gives the item a fresh ID on every move.
    if (collection != nullptr) collection->InsertItem(this, collection->Count());
}

int TCollectionItem::Index() const {
    if (collection_ == nullptr) return -1;
    const auto& items = collection_->items_;
    return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCollectionItem::SetIndex(int index) {
    if (collection_ == nullptr) return;
    auto& items = collection_->items_;
    const int current = Index();
    // Out-of-range targets are clamped: -3 becomes 0, and 10 with 4 items becomes 3.
    if (index < 0) index = 0;
    if (index >= static_cast<int>(items.size())) index = static_cast<int>(items.size()) - 1;
    if (index == current) return;
    // After the erase, the clamped index is at most the new size, so the insert stays valid.
    items.erase(items.begin() + current);
    items.insert(items.begin() + index, this);
    // Reported as a change of the whole list, since other items' positions moved.
    Changed(true);
}

TPersistent* TCollectionItem::GetOwner() const {
    return collection_;
}

void TCollectionItem::SetDisplayName(const std::string&) {
    // The base ignores the name and only reports the change.
    Changed(false);
}

void TCollectionItem::Changed(bool allItems) {
    // Inside a bracket nothing runs here; the closing EndUpdate later calls Update(nullptr).
    if (collection_ != nullptr && collection_->updateCount_ == 0) {
        collection_->Update(allItems ? nullptr : this);
    }
}

// --- TCollection -----------------------------------------------------------------------------

TCollection::TCollection(TPersistent* owner, TItemFactory itemFactory)
    : owner_(owner), itemFactory_(std::move(itemFactory)) {}

TCollection::~TCollection() {
    // No hook runs while the collection goes away.
    updateCount_ = 1;
    while (!items_.empty()) {
        TCollectionItem* last = items_.back();
        items_.pop_back();
        last->collection_ = nullptr;
        delete last;
    }
}

TCollectionItem* TCollection::Items(int index) const {
    if (index < 0 || index >= Count()) ListIndexError(index);
    return items_[static_cast<std::size_t>(index)];
}

TCollectionItem* TCollection::Add() {
    return Insert(Count());
}

TCollectionItem* TCollection::Insert(int index) {
    // An index equal to Count appends.
    if (index < 0 || index > Count()) ListIndexError(index);
    // A factory that throws leaves the collection unchanged.
    std::unique_ptr<TCollectionItem> item = itemFactory_();
    items_.reserve(items_.size() + 1);  // so that InsertItem cannot fail half-way
    TCollectionItem* raw = item.release();
    InsertItem(raw, index);
    return raw;
}

void TCollection::Delete(int index) {
    TCollectionItem* item = Items(index);
    // The item gets cnDeleting here, then cnExtracting from its destructor.
    Notify(item, TCollectionNotification::cnDeleting);
    delete item;
}

void TCollection::Clear() {
    // An empty collection opens no bracket and calls no Update.
    if (items_.empty()) return;
    BeginUpdate();
    try {
        while (!items_.empty()) delete items_.back();
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
    // IDs come from nextId_, which starts at 0 and only grows.
    for (TCollectionItem* item : items_) {
        if (item->id_ == id) return item;
    }
    return nullptr;
}

void TCollection::BeginUpdate() {
    ++updateCount_;
}

void TCollection::EndUpdate() {
    // An unbalanced call does not go below zero, but it still calls Changed and so
    // Update(nullptr).
    if (updateCount_ > 0) --updateCount_;
    Changed();
}

void TCollection::Assign(const TPersistent* source) {
    // A source that is not a collection falls back to TPersistent::Assign and its AssignTo.
    const auto* other = dynamic_cast<const TCollection*>(source);
    if (other == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    // Assigning to itself would clear the very items it copies.
    if (other == this) return;
    BeginUpdate();
    try {
        // Clear's own bracket closes at count 1, so Update runs once, at the EndUpdate below.
        Clear();
        for (TCollectionItem* item : other->items_) Add()->Assign(item);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Changed() {
    if (updateCount_ == 0) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* item, int index) {
    items_.insert(items_.begin() + index, item);
    item->collection_ = this;
    // The item is in the list, with its collection and ID set, before Notify runs.
    item->id_ = nextId_++;
    Notify(item, TCollectionNotification::cnAdded);
    Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
    // Notified before erasing, so a handler still finds the item and its name.
    Notify(item, TCollectionNotification::cnExtracting);
    EraseOne(items_, item);
    item->collection_ = nullptr;
    Changed();
}

// --- TDefCollection and TNamedItem -----------------------------------------------------------

TDefCollection::TDefCollection(TComponent* dataSet, TPersistent* owner, TItemFactory itemFactory)
    : TCollection(owner, std::move(itemFactory)), dataSet_(dataSet) {}

TNamedItem* TDefCollection::Find(std::string_view name) const {
    // Once the table exists, ties among equal names go to the lowest index; without it, Find uses
    // the linear IndexOf.
    if (names_.Kept()) {
        // Names alike in several items (set outside the duplicate check): the first one.
        return names_.Find(
            name, [name](const TNamedItem& item) { return SameText(item.Name(), name); },
            [](const TNamedItem& a, const TNamedItem& b) { return a.Index() < b.Index(); });
    }
    const int index = IndexOf(name);
    return index < 0 ? nullptr : static_cast<TNamedItem*>(Items(index));
}

int TDefCollection::IndexOf(std::string_view name) const {
    // Only this branch calls Find, and Find's kept branch does not call back here, so the two
    // never loop.
    if (names_.Kept()) {
        const TNamedItem* item = Find(name);
        return item == nullptr ? -1 : item->Index();
    }
    for (int i = 0; i < Count(); ++i) {
        const auto* item = Items(i)->AsNamedItem();
        if (item != nullptr && SameText(item->Name(), name)) return i;
    }
    return -1;
}

void TDefCollection::GetItemNames(TStringList& list) const {
    list.BeginUpdate();
    try {
        list.Clear();
        // Unnamed and non-named items are left out, so positions in the list need not match
        // collection indexes.
        for (int i = 0; i < Count(); ++i) {
            const auto* item = Items(i)->AsNamedItem();
            if (item != nullptr && !item->Name().empty()) list.Add(item->Name());
        }
    } catch (...) {
        list.EndUpdate();
        throw;
    }
    list.EndUpdate();
}

void TDefCollection::UpdateDefs(const std::function<void()>& refill) {
    // Definitions already up to date skip the refill.
    if (updated_) return;
    // While raised, Update returns at once, so the bracket's close neither clears updated_ nor
    // fires OnUpdate; a refill that throws leaves updated_ false.
    ++internalUpdateCount_;
    BeginUpdate();
    try {
        refill();
    } catch (...) {
        EndUpdate();
        --internalUpdateCount_;
        throw;
    }
    EndUpdate();
    --internalUpdateCount_;
    updated_ = true;
}

void TDefCollection::Update(TCollectionItem*) {
    if (internalUpdateCount_ != 0) return;
    // Outside UpdateDefs, any change marks the definitions out of date and fires OnUpdate.
    updated_ = false;
    if (OnUpdate) OnUpdate(this);
}

void TDefCollection::Notify(TCollectionItem* item, TCollectionNotification action) {
    TCollection::Notify(item, action);
    // A named item being destroyed has left the table already (its destructor), and by now
    // answers as no named item.
    const TNamedItem* named = item->AsNamedItem();
    if (named == nullptr) return;
    if (action == TCollectionNotification::cnAdded) {
        // The table is built lazily. Up to kShortList items, lookups stay linear; the add that
        // passes that count builds the table from all named items, the new one included, since it
        // is already in items_. Later adds go straight in.
        if (names_.Kept()) {
            names_.Add(const_cast<TNamedItem*>(named), named->Name());
        } else if (static_cast<std::size_t>(Count()) > TNameTable<TNamedItem>::kShortList) {
            std::vector<TNamedItem*> items;
            items.reserve(static_cast<std::size_t>(Count()));
            for (int i = 0; i < Count(); ++i) {
                if (const TNamedItem* each = Items(i)->AsNamedItem()) {
                    items.push_back(const_cast<TNamedItem*>(each));
                }
            }
            names_.Start(items, [](const TNamedItem& each) { return std::string_view(each.Name()); });
        }
    } else if (action == TCollectionNotification::cnExtracting) {
        // Removed under the current name; cnDeleting is ignored, because cnExtracting follows from
        // the destructor.
        names_.Remove(named, named->Name());
    }
}

TNamedItem::~TNamedItem() {
    if (Collection() == nullptr) return;
    // Runs before ~TCollectionItem, while the item still answers as a TNamedItem and name_ is
    // still its key.
    if (TDefCollection* defs = Collection()->AsDefCollection()) defs->names_.Remove(this, name_);
}

void TNamedItem::SetName(const std::string& name) {
    if (name == name_) return;
    TDefCollection* defs = Collection() != nullptr ? Collection()->AsDefCollection() : nullptr;
    // A change of letter case only, or an empty name, skips the duplicate check.
    if (defs != nullptr && !name.empty() && !SameText(name, name_) && defs->IndexOf(name) >= 0) {
        throw EDatabaseError(DuplicateNameMessage(name));
    }
    std::string newName = name;
    // The table gets the old and new names before name_ changes.
    if (defs != nullptr) defs->names_.Rename(this, name_, newName);
    name_ = std::move(newName);
    // Calls Update(this), unless an update bracket is open.
    Changed(false);
}

}  // namespace platform
