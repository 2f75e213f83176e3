// Observer side of a mutual subject/observer link: the observer remembers every subject it is attached to.
#pragma once

#include <set>

namespace nsHelper {

// TSubject is a pointer to the subject's own set of observers; TObserver a pointer to the observer.
template <typename TSubject, typename TObserver>
class CObserverPatternBase {
public:
    using TSubjectSet = std::set<TSubject>;

    virtual ~CObserverPatternBase() = default;

    void AttachSubject(TSubject subject) { subjects_.insert(subject); }
    void DetachSubject(TSubject subject) { subjects_.erase(subject); }
    const TSubjectSet& GetSubjects() const { return subjects_; }

protected:
    CObserverPatternBase() = default;
    CObserverPatternBase(const CObserverPatternBase&) {}  // a copy is attached to nothing
    CObserverPatternBase& operator=(const CObserverPatternBase&) { return *this; }

    // Removes self from every subject's observer set; called by the observer's destructor.
    void DetachFromAllSubjects(TObserver self) {
        for (TSubject subject : subjects_) subject->erase(self);
        subjects_.clear();
    }

private:
    TSubjectSet subjects_;
};

}  // namespace nsHelper
