// Umbrella header: everything a game sees of the engine run-time.
#pragma once
#include <zor/array.h>
#include <zor/error.h>
#include <zor/export.h>
#include <zor/file.h>
#include <zor/handles.h>
#include <zor/heap.h>
#include <zor/mem.h>
#include <zor/music.h>
#include <zor/objects.h>
#include <zor/registry.h>
#include <zor/sound.h>
#include <zor/system.h>
#include <zor/ufs.h>
#include <zor/zmath.h>
