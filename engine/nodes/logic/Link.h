#pragma once
// Link nodes: push property values from sources into targets when the sources change, converting
// between value types on the way (the opposite direction of a property link, which pulls). They
// act only while not Disabled, and copy once more when they become enabled or their lists change,
// so that targets catch up with sources that changed meanwhile. The node's touch stamp records the
// last copy; a source whose change stamp is older than it is not copied again.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"

/// Node type `Link`: copies `Source` into every property of `Target`.
class CLink : public CNode
{
public:
    explicit CLink(const char16_t* name);
    ~CLink() override;

    /// A change of the property that `Source` resolves to runs Push; the rest goes to the base.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Leaving Disabled, or a change of `Source` or `Target`, copies regardless of stamps.
    void OnPropertyChanged(CProperty* property) override;

    /// One copying step: the source into each target whose converter reports a change.
    void Push();

    CPropertyReference& SourceProperty() { return m_SourceProperty; }
    CPropertyReferenceVector& TargetProperty() { return m_TargetProperty; }

private:
    CPropertyReference m_SourceProperty;
    CPropertyReferenceVector m_TargetProperty;
    /// Set during Push, so that a target change coming back to this node is ignored.
    bool m_Pushing = false;
};

/// Node type `Link:Vector`: copies `Source[i]` into `Target[i]`.
class CLinkVector : public CNode
{
public:
    explicit CLinkVector(const char16_t* name);
    ~CLinkVector() override;

    /// A change of a property that a `Source` element resolves to runs Push; the rest goes to the
    /// base.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Leaving Disabled, or a change of `Source` or `Target`, copies regardless of stamps.
    void OnPropertyChanged(CProperty* property) override;

    /// One copying step over the pairs present in both lists, each only when its source changed
    /// since the last step.
    void Push();

    CPropertyReferenceVector& SourceProperty() { return m_SourceProperty; }
    CPropertyReferenceVector& TargetProperty() { return m_TargetProperty; }

private:
    CPropertyReferenceVector m_SourceProperty;
    CPropertyReferenceVector m_TargetProperty;
    /// Set during Push, so that a target change coming back to this node is ignored.
    bool m_Pushing = false;
};

/// Node type `Link:Sync`: keeps the properties of `Property` equal; the one changed last wins.
class CLinkSync : public CNode
{
public:
    explicit CLinkSync(const char16_t* name);
    ~CLinkSync() override;

    /// A change of a property that a `Property` element resolves to runs Sync; the rest goes to
    /// the base.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Leaving Disabled, or a change of `Property`, runs Sync.
    void OnPropertyChanged(CProperty* property) override;

    /// One copying step: the most recently changed property into all the others. Answers true.
    bool Sync();

    CPropertyReferenceVector& PropertyProperty() { return m_PropertyProperty; }

private:
    CPropertyReferenceVector m_PropertyProperty;
    /// Set during Sync, so that the changes it makes are not taken for new ones.
    bool m_Syncing = false;
};
