// The table passwords a session knows, and the asking of the application for a missing one
// (see DataSession.h).
#include <string.h>  // explicit_bzero

#include <algorithm>

#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"

namespace engine::storage {

namespace {

bool SamePasswordText(std::string_view a, std::string_view b) noexcept {
    return a == b;
}

}  // namespace

// ---- TDataPassword ----

TDataPassword::~TDataPassword() {
    // The text and the digest are zeroed before their storage is released, so neither stays behind
    // in freed memory.
    explicit_bzero(text_.data(), text_.size());
    text_.clear();
    explicit_bzero(digest_.data(), digest_.size());
}

void TDataPassword::SetPassword(std::string_view text) {
    // Everything is computed first, so a failing cipher set-up leaves the password as it was.
    const platform::ShortString stored(text);
    TMD5Digest digest = MD5String(stored.view());
    // A password without a session takes the current engine, and so does every other engine lookup
    // in this file.
    TDataEngine& engine = session_ != nullptr ? *session_->Engine() : CurrentEngine();
    TCipherContext cipher;
    try {
        // The cipher is keyed by the MD5 digest of the text, not by the text itself.
        cipher = engine.InitCipher(digest.data(), static_cast<std::uint32_t>(digest.size()));
    } catch (...) {
        // The local digest is wiped before rethrowing, and the members are still untouched at this
        // point.
        explicit_bzero(digest.data(), digest.size());
        throw;
    }
    // The old text is zeroed before the assignment, since the assignment may reuse or free its
    // bytes.
    explicit_bzero(text_.data(), text_.size());
    text_ = stored;
    digest_ = digest;
    cipher_ = std::move(cipher);
    // The digest now lives in digest_, so the local copy is wiped as well.
    explicit_bzero(digest.data(), digest.size());
}

void TDataPassword::Assign(const TDataPassword& source) {
    // This guard is needed: without it the text would be zeroed and then copied onto itself, which
    // would lose it.
    if (&source == this) return;
    explicit_bzero(text_.data(), text_.size());
    text_ = source.text_;
    digest_ = source.digest_;
    cipher_ = source.cipher_;
}

bool CheckPassword(TDataPassword& password, const TMD5Digest& stored) {
    // The stored digest is const, so a copy is decrypted with this password's cipher and then
    // compared with the password's own digest.
    TMD5Digest copy = stored;
    TDataSession* session = password.Session();
    TDataEngine& engine = session != nullptr ? *session->Engine() : CurrentEngine();
    engine.DecryptBuffer(password.Cipher(), copy.data(), static_cast<std::int32_t>(copy.size()));
    const bool same = SameDigest(copy, password.Digest());
    explicit_bzero(copy.data(), copy.size());
    return same;
}

// ---- Passwords ----

void TDataSession::AddPassword(std::string_view text) {
    // An empty text and a text already in the list are ignored, so passwords_ holds each text at
    // most once.
    if (text.empty() || HasPassword(text)) return;
    // A password deleted earlier with the same text is taken back whole, cipher included, which
    // skips the MD5 and cipher set-up.
    std::unique_ptr<TDataPassword> password = TakeRemovedPassword(text);
    if (!password) {
        password = std::make_unique<TDataPassword>(this);
        // If SetPassword throws, the unique_ptr frees the new password and passwords_ is left
        // unchanged.
        password->SetPassword(text);
    }
    passwords_.push_back(std::move(password));
}

void TDataSession::DeletePassword(std::string_view text) {
    const auto found = std::find_if(passwords_.begin(), passwords_.end(), [&](const auto& p) {
        return SamePasswordText(p->Text().view(), text);
    });
    if (found == passwords_.end()) return;
    // The password is moved to removedPasswords_ rather than destroyed, so that AddPassword can
    // take it back.
    removedPasswords_.push_back(std::move(*found));
    passwords_.erase(found);
}

void TDataSession::DeleteAllPasswords() {
    // The reserve happens before any move, so none of the push_backs reallocates and each one is
    // paired with its pop_back.
    removedPasswords_.reserve(removedPasswords_.size() + passwords_.size());
    while (!passwords_.empty()) {
        // Taking passwords from the back stores them in the removed list in reverse order.
        removedPasswords_.push_back(std::move(passwords_.back()));
        passwords_.pop_back();
    }
}

bool TDataSession::HasPassword(std::string_view text) const noexcept {
    return FindPassword(text) != nullptr;
}

TDataPassword* TDataSession::FindPassword(std::string_view text) const noexcept {
    for (const auto& password : passwords_) {
        if (SamePasswordText(password->Text().view(), text)) return password.get();
    }
    return nullptr;
}

std::unique_ptr<TDataPassword> TDataSession::TakeRemovedPassword(std::string_view text) {
    const auto found =
        std::find_if(removedPasswords_.begin(), removedPasswords_.end(),
                     [&](const auto& p) { return SamePasswordText(p->Text().view(), text); });
    if (found == removedPasswords_.end()) return nullptr;
    std::unique_ptr<TDataPassword> password = std::move(*found);
    removedPasswords_.erase(found);
    return password;
}

TDataPassword* TDataSession::FindPasswordByDigest(const TMD5Digest& stored) const {
    for (const auto& password : passwords_) {
        // The first password whose cipher decrypts the stored digest to its own digest wins, and
        // each candidate costs one decryption.
        if (CheckPassword(*password, stored)) return password.get();
    }
    return nullptr;
}

// Asks the hook while find() finds nothing. Every round remembers the digests of the passwords
// it has looked at; a hook that says "try again" without a password outside that set ends the
// search, as does a missing hook or a hook that says "no more".
template <class Find>
TDataPassword& TDataSession::AskForPassword(std::string_view tableName, Find find) {
    struct TTried {
        std::vector<TMD5Digest> digests;
        // The destructor wipes the collected digests on every way out, including an error raised
        // inside the loop.
        ~TTried() {
            for (TMD5Digest& digest : digests) explicit_bzero(digest.data(), digest.size());
        }
    } triedList;
    std::vector<TMD5Digest>& tried = triedList.digests;
    for (std::size_t asked = 0;; ++asked) {
        if (TDataPassword* password = find()) return *password;
        // The check runs after a find has failed, so the hook is called at most
        // kMaxPasswordRequests times.
        if (asked == kMaxPasswordRequests) {
            engine_->RaiseError(KESTRA_NOTSUFFTABLERIGHTS, {.Table = tableName});
        }
        // Digests accumulate over all rounds. For example, if session A is tried and the hook adds
        // B and returns true, B is not in tried and the loop searches again.
        for (const auto& password : passwords_) tried.push_back(password->Digest());
        const bool retry = DoPassword();
        // A hook that returns true but adds nothing untried makes addedNew false.
        const bool addedNew =
            retry && std::any_of(passwords_.begin(), passwords_.end(), [&](const auto& p) {
                return std::none_of(tried.begin(), tried.end(), [&](const TMD5Digest& d) {
                    return SameDigest(d, p->Digest());
                });
            });
        if (!addedNew) engine_->RaiseError(KESTRA_NOTSUFFTABLERIGHTS, {.Table = tableName});
    }
}

TDataPassword& TDataSession::RequirePasswordByDigest(const TMD5Digest& stored,
                                                     std::string_view tableName) {
    // The lambda re-runs the search every round, so passwords the hook adds are seen.
    return AskForPassword(tableName, [&] { return FindPasswordByDigest(stored); });
}

TDataPassword& TDataSession::RequirePassword(std::string_view text, std::string_view tableName) {
    return AskForPassword(tableName, [&] { return FindPassword(text); });
}

// ---- The password hook ----

bool TDataSession::DoPassword() {
    // A missing hook counts as "no more", which ends AskForPassword's search.
    if (!onPassword_) return false;
    // The hook may replace itself; call a copy.
    const TPasswordHook hook = onPassword_;
    return hook(*this);
}

}  // namespace engine::storage
