// A thread's spare memory blocks of one size, for the expression nodes and their value buffers.
//
// A statement makes and frees a few dozen nodes and buffers of the same sizes each time it is
// prepared and freed; the general allocator's per-size caches hold only a few blocks, so most of
// them went through its slower paths. Each thread keeps up to Slots freed blocks of Bytes bytes
// and hands them out again before asking the allocator.
//
// Guarantees: Take gives a block of at least Bytes bytes from ::operator new (or one given back
// earlier in this thread); Give takes any block that Take gave, in any thread. Once a thread's
// list has been closed at the thread's end, both go straight to the allocator, so nodes freed by
// static objects' destructors are safe. Under the address sanitizer nothing is kept, so that a
// use after free is still reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace engine::expr {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kKeepSpareBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kKeepSpareBlocks = false;
#else
inline constexpr bool kKeepSpareBlocks = true;
#endif
#else
inline constexpr bool kKeepSpareBlocks = true;
#endif

template <std::size_t Bytes, int Slots>
class TSpareBlocks {
  public:
    static void* Take() {
        TList& list = list_;
        if (kKeepSpareBlocks && list.count > 0) return list.items[--list.count];
        return ::operator new(Bytes);
    }

    static void Give(void* block) noexcept {
        if (block == nullptr) return;
        TList& list = list_;
        if (kKeepSpareBlocks && !list.closed && list.count < Slots) {
            // The closer frees what the list holds when the thread ends.
            static thread_local TCloser closer;
            if (!list.closed) {
                list.items[list.count++] = block;
                return;
            }
        }
        ::operator delete(block);
    }

    // For a class's own operator new and delete: blocks of Bytes through Take and Give, any
    // other size (a derived class) straight through the allocator.
    static void* TakeSized(std::size_t size) {
        return size == Bytes ? Take() : ::operator new(size);
    }
    static void GiveSized(void* block, std::size_t size) noexcept {
        if (size == Bytes) {
            Give(block);
        } else {
            ::operator delete(block);
        }
    }

  private:
    // Constant-initialised and trivially destructible: it stays usable until the thread ends.
    struct TList {
        void* items[Slots];
        int count;
        bool closed;
    };
    struct TCloser {
        TCloser() = default;
        TCloser(const TCloser&) = delete;
        TCloser& operator=(const TCloser&) = delete;
        ~TCloser() {
            TList& list = list_;
            list.closed = true;
            while (list.count > 0) ::operator delete(list.items[--list.count]);
        }
    };
    static thread_local TList list_;
};

template <std::size_t Bytes, int Slots>
thread_local typename TSpareBlocks<Bytes, Slots>::TList TSpareBlocks<Bytes, Slots>::list_{};

// The operator new and delete of a class T whose objects come from and go back to the thread's
// spare blocks of its size: T derives from TFromSpareBlocks<T, Slots> (an empty base). Objects
// of a larger derived class go straight through the allocator.
template <class T, int Slots>
class TFromSpareBlocks {
  public:
    static void* operator new(std::size_t size) {
        return TSpareBlocks<sizeof(T), Slots>::TakeSized(size);
    }
    static void operator delete(void* block, std::size_t size) noexcept {
        TSpareBlocks<sizeof(T), Slots>::GiveSized(block, size);
    }
};

// A byte buffer of exactly its size, zero-filled where it grows, whose blocks of Bytes come from
// TSpareBlocks: the few operations of a std::vector of bytes that the nodes' values use, with the
// bytes copied and cleared in one call each.
template <std::size_t Bytes, int Slots>
class TSpareByteBuffer {
  public:
    TSpareByteBuffer() = default;
    TSpareByteBuffer(const TSpareByteBuffer&) = delete;
    TSpareByteBuffer& operator=(const TSpareByteBuffer& other) {
        if (this == &other) return *this;
        if (size_ != other.size_) Replace(other.size_, 0);
        if (size_ != 0) std::memcpy(data_, other.data_, size_);
        return *this;
    }
    ~TSpareByteBuffer() { Release(data_, size_); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::uint8_t& operator[](std::size_t i) { return data_[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }

    // n zero bytes.
    void assign_zeros(std::size_t n) {
        if (size_ != n) Replace(n, 0);
        if (n != 0) std::memset(data_, 0, n);
    }
    // Exactly n bytes: the first ones kept, new ones zero.
    void resize(std::size_t n) {
        if (size_ == n) return;
        const std::size_t kept = size_ < n ? size_ : n;
        Replace(n, kept);
        if (n > kept) std::memset(data_ + kept, 0, n - kept);
    }

  private:
    // A block of n bytes holding the first `kept` bytes of the old one, which is freed.
    void Replace(std::size_t n, std::size_t kept) {
        std::uint8_t* fresh = n == 0 ? nullptr : Allocate(n);
        if (kept != 0) std::memcpy(fresh, data_, kept);
        Release(data_, size_);
        data_ = fresh;
        size_ = n;
    }
    static std::uint8_t* Allocate(std::size_t n) {
        return static_cast<std::uint8_t*>(n == Bytes ? TSpareBlocks<Bytes, Slots>::Take()
                                                     : ::operator new(n));
    }
    static void Release(std::uint8_t* p, std::size_t n) noexcept {
        if (p == nullptr) return;
        if (n == Bytes) {
            TSpareBlocks<Bytes, Slots>::Give(p);
        } else {
            ::operator delete(p);
        }
    }

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace engine::expr
