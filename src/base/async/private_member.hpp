#pragma once
// Reads a private member of a library class, where the library offers no other way to see it
// (Asio's scheduler and reactor internals, say). Explicit instantiations may name private
// members: the one each use makes hands out a pointer to the member, through a friend function
// found by its tag. Each use must check the library's version it was written against.
//
//     KV_PRIVATE_MEMBER(QueueOf, asio::detail::scheduler, Operations, op_queue_);
//     Operations& queue = scheduler.*private_member(QueueOf{});
#define KV_PRIVATE_MEMBER(Tag, Class, Type, Name)                              \
    struct Tag {                                                               \
        using type = Type Class::*;                                            \
        friend type private_member(Tag);                                       \
    };                                                                         \
    template <Type Class::*Member>                                             \
    struct Tag##Exposed {                                                      \
        friend Type Class::*private_member(Tag) { return Member; }             \
    };                                                                         \
    template struct Tag##Exposed<&Class::Name>
