// The game's random table as a test scripts it: the draws the test lists, in order, and past them
// the fixture's idle draw every time. The game takes one plain function as its source, so the
// table is one for the whole test program: a fixture starts it in SetUp and stops it in TearDown.
#pragma once

#include "game/entity/GameMessages.h"

#include <deque>
#include <initializer_list>

class ScriptedDraws
{
public:
    /// The next draws of the game's random table, in order; past them every draw is the idle one.
    static void Draws(std::initializer_list<float> draws) { s_Draws.assign(draws.begin(), draws.end()); }

    /// The draws not taken yet.
    static inline std::deque<float> s_Draws;

protected:
    /// The game draws from the script from now on, `idle` once it is used up.
    static void StartDraws(float idle)
    {
        s_Draws.clear();
        s_IdleDraw = idle;
        SetGameRandomSource(&NextDraw);
    }
    static void StopDraws()
    {
        SetGameRandomSource(nullptr);
        s_Draws.clear();
    }

private:
    static float NextDraw()
    {
        if (s_Draws.empty())
            return s_IdleDraw;
        const float draw = s_Draws.front();
        s_Draws.pop_front();
        return draw;
    }

    static inline float s_IdleDraw = 0.5f;
};
