/*
 * Throttles progress updates; a refused call changes nothing, so frequent repeats still come due.
 */
#include "app/progress_pacer.h"

namespace karve::app {

bool ProgressPacer::Due(int percent, Clock::time_point now) {
  if (percent == m_last_percent && now - m_last_update < m_every) return false;
  m_last_percent = percent;
  m_last_update = now;
  return true;
}

}  // namespace karve::app
