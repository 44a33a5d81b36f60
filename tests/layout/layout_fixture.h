#pragma once
// The player's window fixture, with the layout prepared (the artwork, the stream-list grid and
// its events) whether or not start-up has done it already.
#include <QStringList>
#include <vector>

#include "player_fixture.h"

class LayoutFixture : public PlayerFixture {
protected:
    TfrmPrincipal& open(const QStringList& entries = {}, bool show = true)
    {
        writeSettings(settingsWith(entries));
        return prepared(show);
    }
    TfrmPrincipal& prepared(bool show = true)
    {
        TfrmPrincipal& w = build(show);
        w.PrepareLayout();
        dialogs.clear();
        return w;
    }
    // Heights of the animation steps of the next AlternaArea calls.
    void recordSteps(TfrmPrincipal& w)
    {
        steps.clear();
        w.onAnimationStep = [this](int h) { steps.push_back(h); };
    }
    std::vector<int> steps;
};
