// Export macros: one per deliverable. Libraries build with hidden visibility, so only
// what carries its library's macro is visible to the game and to the other libraries.
#pragma once

#define ZOR_VISIBLE __attribute__((visibility("default")))

#define ZOR_MEM_API ZOR_VISIBLE  // mem_kt7w
#define ZOR_MATH_API ZOR_VISIBLE // Mathkt7w
#define ZOR_UFS_API ZOR_VISIBLE  // ufs_kt7w
#define ZOR_GRAF_API ZOR_VISIBLE // grafkt7w
#define ZOR_SND_API ZOR_VISIBLE  // snd_kt7w
#define ZOR_EVT_API ZOR_VISIBLE  // Evt_kt7w
#define ZOR_AVI_API ZOR_VISIBLE  // avi_kt7w

// Truth values of the engine: -1 (0xFF) is true, 0 false.
#define ZOR_TRUE ((signed char)-1)
#define ZOR_FALSE ((signed char)0)
