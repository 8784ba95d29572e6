// Components (ownership, names, notifications, loading) and collections (update hook, assign,
// definition collections and named items).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/StringList.h"

namespace platform {
namespace {

// A component that writes what happens to it into a shared journal. It joins its owner once
// it is complete and named, so that every notification can name it.
class Probe : public TComponent {
  public:
    Probe(TComponent* owner, std::string name, std::vector<std::string>& journal)
        : TComponent(nullptr), journal_(journal) {
        SetName(name);
        if (owner != nullptr) owner->InsertComponent(this);
    }
    ~Probe() override { journal_.push_back("free " + Name()); }

    void Loaded() override {
        journal_.push_back(
            "loaded " + Name() +
            (ComponentState().Contains(TComponentStateFlag::csReading) ? " reading" : ""));
        TComponent::Loaded();
    }

  protected:
    void Notification(TComponent* component, TOperation operation) override {
        journal_.push_back(Name() + (operation == TOperation::opInsert ? " +" : " -") +
                           component->Name());
        TComponent::Notification(component, operation);
    }

  private:
    std::vector<std::string>& journal_;
};

TEST(Component, OwnerFreesItsComponentsLastFirstAndNotifiesOnInsertAndRemove) {
    std::vector<std::string> journal;
    auto* form = new Probe(nullptr, "Form", journal);
    auto* a = new Probe(form, "A", journal);
    auto* b = new Probe(form, "B", journal);
    auto* c = new Probe(form, "C", journal);
    // Each insertion is announced to the owner, which passes it on to its components.
    EXPECT_EQ(journal, (std::vector<std::string>{"Form +A", "A +A", "Form +B", "B +B", "A +B",
                                                 "Form +C", "C +C", "B +C", "A +C"}));
    EXPECT_EQ(form->ComponentCount(), 3);
    EXPECT_EQ(c->ComponentIndex(), 2);
    EXPECT_EQ(form->FindComponent("b")->Name(), "B");
    EXPECT_EQ(a->Owner(), form);

    // Deleting one component takes it out of its owner; the others hear about it.
    journal.clear();
    delete a;
    EXPECT_EQ(journal, (std::vector<std::string>{"free A", "Form -A", "C -A", "B -A"}));
    EXPECT_EQ(form->ComponentCount(), 2);

    // Removing one without freeing it is announced the same way; it then belongs to us.
    journal.clear();
    form->RemoveComponent(b);
    EXPECT_EQ(journal, (std::vector<std::string>{"Form -B", "C -B", "B -B"}));
    EXPECT_EQ(b->Owner(), nullptr);
    form->InsertComponent(b);  // and back, now last

    journal.clear();
    delete form;
    EXPECT_EQ(journal, (std::vector<std::string>{"free Form", "free B", "free C"}));
}

TEST(Component, FreeNotificationReachesALinkedComponentOnce) {
    std::vector<std::string> journal;
    {
        Probe session(nullptr, "Session", journal);
        auto* database = new Probe(nullptr, "Database", journal);
        database->FreeNotification(&session);
        journal.clear();
        delete database;  // the session hears that the database went away
        EXPECT_EQ(journal, (std::vector<std::string>{"free Database", "Session -Database"}));

        // The link goes both ways and is dropped once used or removed.
        Probe other(nullptr, "Other", journal);
        auto* watcher = new Probe(nullptr, "Watcher", journal);
        watcher->FreeNotification(&other);
        watcher->RemoveFreeNotification(&other);
        journal.clear();
        delete watcher;
        EXPECT_EQ(journal, (std::vector<std::string>{"free Watcher"}));
        journal.clear();
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"free Other", "free Session"}));
}

TEST(Component, NamesStateLoadingAndDatabaseError) {
    std::vector<std::string> journal;
    Probe owner(nullptr, "Owner", journal);
    auto* first = new Probe(&owner, "Tabela", journal);
    auto* second = new Probe(&owner, "", journal);
    try {
        second->SetName("TABELA");
        FAIL() << "a duplicate name was accepted";
    } catch (const EComponentError& e) {
        EXPECT_STREQ(e.what(), "Um componente chamado TABELA já existe");
    }
    EXPECT_EQ(second->Name(), "");
    first->SetName("tabela");  // a component may change the case of its own name
    EXPECT_EQ(first->Name(), "tabela");

    EXPECT_FALSE(owner.ComponentState().Contains(TComponentStateFlag::csDesigning));
    owner.BeginLoading();
    EXPECT_TRUE(first->ComponentState().Contains(TComponentStateFlag::csLoading));
    journal.clear();
    owner.EndLoading();
    EXPECT_EQ(journal, (std::vector<std::string>{"loaded tabela", "loaded ", "loaded Owner"}));
    EXPECT_TRUE(owner.ComponentState().Empty());

    try {
        DatabaseError("Campo inválido", first);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "tabela: Campo inválido");
    }
    try {
        DatabaseError("Campo inválido", second);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Campo inválido");
    }
}

// An item with a value and a collection that counts its Update calls.
class ValueItem : public TCollectionItem {
  public:
    std::string ClassName() const override { return "TValueItem"; }
    int Value() const { return value_; }
    void SetValue(int value) {
        value_ = value;
        Changed(false);
    }
    void Assign(const TPersistent* source) override {
        if (const auto* other = dynamic_cast<const ValueItem*>(source)) {
            SetValue(other->value_);
            return;
        }
        TCollectionItem::Assign(source);
    }

  private:
    int value_ = 0;
};

class CountingCollection : public TCollection {
  public:
    CountingCollection() : TCollection(nullptr, ItemClass<ValueItem>()) {}
    ValueItem* Item(int index) const { return static_cast<ValueItem*>(Items(index)); }
    std::vector<std::string> updates;

  protected:
    void Update(TCollectionItem* item) override {
        updates.push_back(item == nullptr ? "all" : std::to_string(item->Index()));
    }
};

TEST(Collection, UpdatesAreCountedOutsideBracketsAndOnceAtTheEnd) {
    struct Case {
        const char* name;
        std::function<void(CountingCollection&)> action;
        std::vector<std::string> updates;
        int count;
    } cases[] = {
        {"add", [](CountingCollection& c) { c.Add(); }, {"all"}, 3},
        {"item change", [](CountingCollection& c) { c.Item(1)->SetValue(5); }, {"1"}, 2},
        {"delete", [](CountingCollection& c) { c.Delete(0); }, {"all"}, 1},
        {"delete item itself", [](CountingCollection& c) { delete c.Item(0); }, {"all"}, 1},
        {"clear", [](CountingCollection& c) { c.Clear(); }, {"all"}, 0},
        {"bracket",
         [](CountingCollection& c) {
             c.BeginUpdate();
             c.BeginUpdate();
             c.Add();
             c.Item(0)->SetValue(1);
             c.EndUpdate();
             c.Delete(1);
             c.EndUpdate();
         },
         {"all"},
         2},
        {"move item", [](CountingCollection& c) { c.Item(0)->SetIndex(1); }, {"all"}, 2},
    };
    for (const auto& c : cases) {
        CountingCollection collection;
        collection.Add();
        collection.Add();
        collection.updates.clear();
        c.action(collection);
        EXPECT_EQ(collection.updates, c.updates) << c.name;
        EXPECT_EQ(collection.Count(), c.count) << c.name;
    }
    CountingCollection collection;
    EXPECT_THROW(collection.Items(0), EListError);
    EXPECT_THROW(collection.Delete(-1), EListError);
}

TEST(Collection, AssignCopiesItemsAndRefusesForeignSources) {
    CountingCollection source;
    source.Add();
    source.Add();
    source.Item(0)->SetValue(10);
    source.Item(1)->SetValue(20);
    CountingCollection target;
    target.Add();
    target.updates.clear();
    target.Assign(&source);
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(target.Item(0)->Value(), 10);
    EXPECT_EQ(target.Item(1)->Value(), 20);
    EXPECT_EQ(target.updates, (std::vector<std::string>{"all"}));
    EXPECT_EQ(target.Item(0)->DisplayName(), "TValueItem");
    EXPECT_NE(target.Item(0)->ID(), target.Item(1)->ID());
    EXPECT_EQ(target.FindItemID(target.Item(1)->ID()), target.Item(1));

    // Two classes that know nothing of each other refuse with the conversion error.
    std::vector<std::string> journal;
    Probe component(nullptr, "X", journal);
    try {
        target.Item(0)->Assign(&component);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Não é possível atribuir TComponent a TValueItem");
    }
    EXPECT_THROW(target.Assign(nullptr), EConvertError);
}

TEST(DefCollection, NamesLookupUpdatedFlagAndChangeEvent) {
    std::vector<std::string> journal;
    Probe table(nullptr, "Tabela", journal);
    TDefCollection defs(&table, &table, TCollection::ItemClass<TNamedItem>());
    int changes = 0;
    defs.OnUpdate = [&](TObject* sender) {
        EXPECT_EQ(sender, &defs);
        ++changes;
    };
    defs.UpdateDefs([&] {
        static_cast<TNamedItem*>(defs.Add())->SetName("Codigo");
        static_cast<TNamedItem*>(defs.Add())->SetName("Nome");
    });
    EXPECT_TRUE(defs.Updated());
    EXPECT_EQ(changes, 0);  // a refill is not a change

    EXPECT_EQ(defs.Find("NOME"), defs.Items(1));
    EXPECT_EQ(defs.Find("Outro"), nullptr);
    EXPECT_EQ(defs.IndexOf("codigo"), 0);
    EXPECT_EQ(defs.Items(1)->DisplayName(), "Nome");

    auto* item = static_cast<TNamedItem*>(defs.Add());
    EXPECT_FALSE(defs.Updated());
    EXPECT_EQ(changes, 1);
    try {
        item->SetName("CODIGO");
        FAIL() << "a duplicate definition name was accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Um componente chamado CODIGO já existe");
    }
    EXPECT_EQ(item->Name(), "");
    item->SetName("Valor");
    static_cast<TNamedItem*>(defs.Items(0))->SetName("CODIGO");  // its own name in other case
    EXPECT_EQ(changes, 3);

    TStringList names;
    defs.GetItemNames(names);
    EXPECT_EQ(names.Text(), "CODIGO\r\nNome\r\nValor\r\n");
}

// The look-ups by name follow every way an item's name or membership changes: renames, moves
// between collections, reordering, deletion, destruction and clearing; names set outside the
// duplicate check (an item named before it joined) give the first item in order.
void CheckDefLookups(int filler) {
    std::vector<std::string> journal;
    Probe table(nullptr, "Tabela", journal);
    TDefCollection defs(&table, &table, TCollection::ItemClass<TNamedItem>());
    TDefCollection other(&table, &table, TCollection::ItemClass<TNamedItem>());
    const auto add = [](TDefCollection& to, const std::string& name) {
        auto* item = static_cast<TNamedItem*>(to.Add());
        item->SetName(name);
        return item;
    };
    for (int i = 0; i < filler; ++i) {
        add(defs, "Campo" + std::to_string(i));
        add(other, "Outro" + std::to_string(i));
    }
    TNamedItem* codigo = add(defs, "Codigo");
    TNamedItem* descricao = add(defs, "Descri\xC3\xA7\xC3\xA3o");
    TNamedItem* valor = add(defs, "Valor");
    const auto expect = [&](const char* step, const TDefCollection& in, const char* name,
                            const TNamedItem* item) {
        EXPECT_EQ(in.Find(name), item) << step << ": " << name;
        EXPECT_EQ(in.IndexOf(name), item == nullptr ? -1 : item->Index()) << step << ": " << name;
    };
    expect("filled", defs, "DESCRI\xC3\x87\xC3\x83O", descricao);
    expect("filled", defs, "descricao", nullptr);

    codigo->SetName("Cinsc");
    expect("renamed", defs, "codigo", nullptr);
    expect("renamed", defs, "CINSC", codigo);
    add(defs, "Codigo");  // the old name is free again
    EXPECT_THROW(codigo->SetName("VALOR"), EDatabaseError);
    expect("refused rename", defs, "cinsc", codigo);

    valor->SetIndex(0);
    expect("reordered", defs, "valor", valor);
    EXPECT_EQ(defs.IndexOf("valor"), 0);

    valor->SetCollection(&other);
    expect("moved out", defs, "Valor", nullptr);
    expect("moved in", other, "Valor", valor);
    add(defs, "Valor");

    // Named while outside: it joins with a name another item has.
    auto* stray = new TNamedItem();
    stray->SetName("CODIGO");
    other.Add();  // the other collection keeps its item at index 0
    stray->SetCollection(&defs);
    TNamedItem* first = defs.Find("codigo");
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, stray);
    first->SetIndex(defs.Count() - 1);
    expect("duplicate, reordered", defs, "Codigo", stray);

    delete stray;
    expect("destroyed", defs, "codigo", first);
    defs.Delete(descricao->Index());
    expect("deleted", defs, "descri\xC3\xA7\xC3\xA3o", nullptr);
    defs.Clear();
    expect("cleared", defs, "Cinsc", nullptr);
    expect("cleared", other, "valor", valor);
    add(defs, "Cinsc");
    expect("refilled", defs, "CINSC", defs.Items(0)->AsNamedItem());
}


// Short collections are searched name by name, long ones through their name table: both kinds.
TEST(DefCollection, LookupsFollowRenamesMovesAndRemovals) {
    for (const int filler : {0, 12}) {
        SCOPED_TRACE("items before: " + std::to_string(filler));
        CheckDefLookups(filler);
    }
}

}  // namespace
}  // namespace platform
