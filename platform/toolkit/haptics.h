#pragma once

// Haptic feedback as the views ask for it. A desktop has no actuator, so this does nothing but
// count the requests, which lets tests see that a control asked for its feedback. GUI thread only.

namespace ostrevane::toolkit {

class HapticFeedback {
 public:
  void SelectionClick() { ++selectionClicks_; }
  void MediumImpact() { ++mediumImpacts_; }

  int selectionClicks() const { return selectionClicks_; }
  int mediumImpacts() const { return mediumImpacts_; }

 private:
  int selectionClicks_ = 0;
  int mediumImpacts_ = 0;
};

}  // namespace ostrevane::toolkit
