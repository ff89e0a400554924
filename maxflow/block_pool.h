// Block pool: a store of small fixed-size items obtained in blocks.
//
// Items are handed out from a free list; when it is empty one block of `block_size` items is
// obtained with malloc, its items chained into the free list in address order, and the block put
// in front of the block list. Freed items go back to the front of the free list and are reused
// before any new block is obtained. All blocks are released together with the pool. A block that
// cannot be obtained takes the memory failure path (error callback, then exit status 1).
// `Item` must be trivially copyable; it is never constructed or destroyed by the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "common/checks.h"

namespace strokecut {

template <class Item>
class BlockPool {
    static_assert(std::is_trivially_copyable_v<Item>, "pool items are raw storage");

  public:
    BlockPool(int block_size, ErrorCallback error_callback)
        : block_size(block_size), error_callback(error_callback) {
        STROKECUT_CHECK(block_size > 0);
    }
    ~BlockPool() {
        while (block_list != nullptr) {
            BlockHeader* previous = block_list->previous;
            std::free(block_list);
            block_list = previous;
        }
    }
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    Item* alloc_item() {
        if (free_list == nullptr) obtain_block();
        Slot* slot = free_list;
        free_list = slot->next_free;
        return &slot->item;
    }

    void free_item(Item* item) {
        Slot* slot = reinterpret_cast<Slot*>(item);
        slot->next_free = free_list;
        free_list = slot;
    }

    // Number of blocks obtained so far (diagnostics and tests).
    int block_count() const {
        int count = 0;
        for (const BlockHeader* block = block_list; block != nullptr; block = block->previous) {
            ++count;
        }
        return count;
    }

  private:
    // A free item holds the link to the next free item in its first bytes.
    union Slot {
        Item item;
        Slot* next_free;
    };
    // Each block starts with a link to the block made before it, followed by the items.
    struct alignas(alignof(Slot) > alignof(void*) ? alignof(Slot) : alignof(void*)) BlockHeader {
        BlockHeader* previous;
    };

    void obtain_block() {
        const std::size_t count = static_cast<std::size_t>(block_size);
        if (count > (SIZE_MAX - sizeof(BlockHeader)) / sizeof(Slot)) {
            fail_out_of_memory(error_callback);
        }
        void* memory = std::malloc(sizeof(BlockHeader) + count * sizeof(Slot));
        if (memory == nullptr) fail_out_of_memory(error_callback);
        BlockHeader* block = static_cast<BlockHeader*>(memory);
        Slot* items = reinterpret_cast<Slot*>(block + 1);
        for (std::size_t k = 0; k + 1 < count; ++k) items[k].next_free = &items[k + 1];
        items[count - 1].next_free = nullptr;
        free_list = items;
        block->previous = block_list;
        block_list = block;
    }

    int block_size;
    BlockHeader* block_list = nullptr;
    Slot* free_list = nullptr;
    ErrorCallback error_callback;
};

}  // namespace strokecut
