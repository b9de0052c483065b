/*
 * Makes the instancing and particle node types known to the engine and attaches the function that
 * each updating type runs in its pass. Most steps are a member function wrapped by RunPassUpdate,
 * while the emitter has a wrapper of its own that decides whether to emit. Two adapters let a
 * reference pool borrow members from an instance group and give them back.
 */
#include "engine/render/instance/InstanceTypes.h"

#include "engine/core/NodeType.h"
#include "engine/core/Reference.h"
#include "engine/core/TypePasses.h"
#include "engine/render/RenderTypeRegistry.h"
#include "engine/render/instance/InstancerProxy.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/render/instance/Particle.h"

namespace
{
void UpdateParticleEmitter(CNode* node)
{
    auto* emitter = PassNodeAs<CTxParticleEmitter>(node);
    // Bursts come from the switch-on alone; Paused emitters keep their credit.
    if (emitter != nullptr && emitter->GetStateGlobalIndex() == kStateEnabled &&
        !emitter->ParticleExplosionProperty().Get())
        emitter->Emit();
}

// A `Reference:Pool` over a `Group:Instance` takes members as the game does: a free child or a new
// one bound to the pool's instancer, given back through the pool's cursor.
CHandle AcquireForReference(CNode* pool)
{
    auto* group = dynamic_cast<CGroupInstance*>(pool);
    // A pool of another class yields an empty handle instead of a member.
    return group != nullptr ? group->AcquireInstance(0) : CHandle();
}

void ReleaseForReference(CNode* pool, const CHandle& member)
{
    CGroupInstance::ReleaseInstance(pool->GetHandle(), member);
    // Checked after the release, so it sees the member's state as the group left it. A live member
    // that is not a child of the pool is switched off here.
    if (CNode* node = member.As<CNode>(); node != nullptr && member.IsAlive() && node->GetParent() != pool)
        node->SetState(kStateDisabled);
}
} // namespace

void RegisterInstanceNodeTypes()
{
    // Guards only the pool kind, which is registered once per run; a repeated call still goes
    // through the type registrations below.
    static bool s_PoolKind = false;
    if (!s_PoolKind)
    {
        s_PoolKind = true;
        RegisterReferencePoolKind(u"Group:Instance", &AcquireForReference, &ReleaseForReference);
    }
    ProvideRenderNodeType(u"Instancer:Tx", u"Instancer", CreateInstancerTxNode, true).Release();
    SetTypePassStep(u"Instancer:Tx", RunPassUpdate<CInstancerTx, &CInstancerTx::Update>);
    ProvideRenderNodeType(u"Instancer:Instance", u"Instancer", CreateInstancerInstanceNode, true).Release();
    SetTypePassStep(u"Instancer:Instance", RunPassUpdate<CInstancerInstance, &CInstancerInstance::Update>);
    // No pass step is set for this type or for Instance:Proxy; the instancers have the steps.
    ProvideRenderNodeType(u"Instance", u"An instance of an Instancer:Instance", CreateInstanceNode, true).Release();
    ProvideRenderNodeType(u"Instancer:Proxy", u"Instancer que referencia a otro instancer", CreateInstancerProxyNode,
                          true)
        .Release();
    SetTypePassStep(u"Instancer:Proxy", RunPassUpdate<CInstancerProxy, &CInstancerProxy::Update>);
    ProvideRenderNodeType(u"Instance:Proxy", u"An instance proxy", CreateInstanceProxyNode, true).Release();
    ProvideRenderNodeType(u"Instancer:Particle", u"Instances from a particle system", CreateInstancerParticleNode, true)
        .Release();
    SetTypePassStep(u"Instancer:Particle", RunPassUpdate<CInstancerParticle, &CInstancerParticle::Simulate>);
    // The Tx type is looked up at this moment, so it has to be registered before this function
    // runs.
    ProvideRenderNodeType(u"Tx:ParticleEmitter", u"Particle emitter", CreateTxParticleEmitterNode, true,
                          FindNodeType(CName(u"Tx")))
        .Release();
    SetTypePassStep(u"Tx:ParticleEmitter", UpdateParticleEmitter);
}
