/* Test-only hook of a module variant built for fault injection.
 *
 * A shipped module exports its entry point alone. Its fault-injection variant
 * (built from the same sources, e.g. KestruneFaults.so beside Kestrune.so)
 * also exports the functions named below, through which a host can make the
 * module's image allocations fail, or throw, part-way through a command, or
 * start a thread there. */
#ifndef ZO_MODULE_FAULT_HOOKS_H
#define ZO_MODULE_FAULT_HOOKS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZO_FAIL_ALLOCATIONS_AFTER_NAME "ZoFailAllocationsAfter"

/* After this call the next `allowed` image allocations of the module succeed
 * and every later one fails as if memory had run out; a negative `allowed`
 * restores normal allocation. Returns how many image allocations the module
 * asked for since the previous call, so a host can first count a command's
 * allocations and then fail each of them in turn. */
typedef int64_t (*ZoFailAllocationsAfterFunc)(int64_t allowed);

#define ZO_THROW_FROM_ALLOCATIONS_AFTER_NAME "ZoThrowFromAllocationsAfter"

/* What ZoThrowFromAllocationsAfter throws. */
#define ZO_THROW_BAD_ALLOC 1 /* the language's standard out-of-memory exception */
#define ZO_THROW_UNKNOWN 2   /* an exception of a type the module does not know */

/* As ZoFailAllocationsAfter, except that every image allocation after the
 * first `allowed` ones throws the exception `kind` from where it is made,
 * inside the command, instead of failing. An unknown kind, like a negative
 * `allowed`, restores normal allocation. Returns the count as
 * ZoFailAllocationsAfter does; the hooks share it. */
typedef int64_t (*ZoThrowFromAllocationsAfterFunc)(int64_t allowed, int32_t kind);

#define ZO_START_THREAD_FROM_ALLOCATIONS_AFTER_NAME "ZoStartThreadFromAllocationsAfter"

/* As ZoFailAllocationsAfter, except that every image allocation after the
 * first `allowed` ones starts a thread and joins it, then succeeds: the
 * command still gives its result, but it has started threads. A negative
 * `allowed` restores normal allocation. Returns the count as
 * ZoFailAllocationsAfter does; the hooks share it. */
typedef int64_t (*ZoStartThreadFromAllocationsAfterFunc)(int64_t allowed);

#ifdef __cplusplus
}
#endif

#endif /* ZO_MODULE_FAULT_HOOKS_H */
