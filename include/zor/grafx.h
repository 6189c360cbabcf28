// Everything of the graphics library grafkt7w.
#pragma once
#include <zor/bitmap.h>
#include <zor/blit.h>
#include <zor/draw.h>
#include <zor/font.h>
#include <zor/frame.h>
#include <zor/polygon.h>
#include <zor/vector2.h>
#include <zor/video.h>
