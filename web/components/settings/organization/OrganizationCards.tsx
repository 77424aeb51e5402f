'use client';

import { useState, type FormEvent } from 'react';
import { Building2, Pen } from 'lucide-react';
import { memberSummary, organizationFields, type Organization, type OrganizationFields } from '@/lib/organization';
import { DomainInput, FormActions } from './controls';
import { useBusy } from './use-organization';

/** The drafts of the create and the edit form: page state, so that they outlast a reload. */
export function useOrganizationForm() {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const [domain, setDomain] = useState('');
  const { busy, submit } = useBusy();
  return {
    open,
    name,
    domain,
    busy,
    setName,
    setDomain,
    fields: (): OrganizationFields => organizationFields(name, domain),
    show: (fill?: Organization) => {
      if (fill) {
        setName(fill.name);
        setDomain(fill.allowed_domain ?? '');
      }
      setOpen(true);
    },
    close: () => setOpen(false),
    submit,
  };
}

export type OrganizationForm = ReturnType<typeof useOrganizationForm>;

function NameInput({ id, form, placeholder }: { id: string; form: OrganizationForm; placeholder?: string }) {
  return (
    <input
      id={id}
      className="input w-full"
      required
      placeholder={placeholder}
      value={form.name}
      disabled={form.busy}
      onChange={(event) => form.setName(event.target.value)}
    />
  );
}

export function CreateOrganizationCard({ form, onSubmit }: { form: OrganizationForm; onSubmit: (event: FormEvent) => void }) {
  return (
    <div className="card text-center space-y-4">
      <Building2 className="w-8 h-8 mx-auto text-accent" aria-hidden="true" />
      <h2 className="text-lg font-semibold text-white">Create Organization</h2>
      <p className="text-sm text-white/50">Set up your organization to invite team members and collaborate on audits.</p>
      {!form.open ? (
        <button type="button" className="btn btn-primary inline-flex items-center gap-2 px-4 py-2 text-sm" onClick={() => form.show()}>
          <Building2 size={16} aria-hidden="true" />
          Create Organization
        </button>
      ) : (
        <form onSubmit={onSubmit} className="space-y-4 text-left max-w-md mx-auto" aria-label="Create organization">
          <div className="space-y-1.5">
            <label htmlFor="org-name" className="text-xs font-mono text-white/60">
              Organization Name
            </label>
            <NameInput id="org-name" form={form} placeholder="Acme Corporation" />
          </div>
          <div className="space-y-1.5">
            <label htmlFor="org-domain" className="text-xs font-mono text-white/60">
              Allowed Email Domain <span className="text-white/30">(optional)</span>
            </label>
            <DomainInput value={form.domain} onChange={form.setDomain} disabled={form.busy} />
            <p className="text-[11px] text-white/30">Only users with this email domain can be invited</p>
          </div>
          <FormActions busy={form.busy} label="Create Organization" busyLabel="Creating..." onCancel={form.close} />
        </form>
      )}
    </div>
  );
}

export function OrganizationCard({
  organization,
  admin,
  form,
  onSubmit,
}: {
  organization: Organization;
  admin: boolean;
  form: OrganizationForm;
  onSubmit: (event: FormEvent) => void;
}) {
  return (
    <div className="card space-y-4" data-testid="org-card">
      <div className="flex items-center gap-4">
        <div className="w-10 h-10 flex items-center justify-center bg-accent/10 border border-accent/20">
          <Building2 size={18} className="text-accent" aria-hidden="true" />
        </div>
        <div className="flex-1 min-w-0">
          <h2 className="text-lg font-semibold text-white" data-testid="org-name">
            {organization.name}
          </h2>
          <p className="text-xs font-mono text-white/40" data-testid="org-summary">
            {memberSummary(organization)}
          </p>
        </div>
        {admin && !form.open && (
          <button
            type="button"
            className="btn btn-ghost inline-flex items-center gap-1.5 px-3 py-1.5 text-xs"
            onClick={() => form.show(organization)}
          >
            <Pen size={14} aria-hidden="true" />
            Edit
          </button>
        )}
      </div>
      {form.open && (
        <form onSubmit={onSubmit} className="space-y-4" aria-label="Edit organization">
          <div className="space-y-1.5">
            <label htmlFor="org-edit-name" className="text-xs font-mono text-white/60">
              Organization Name
            </label>
            <NameInput id="org-edit-name" form={form} />
          </div>
          <div className="space-y-1.5">
            <label htmlFor="org-domain" className="text-xs font-mono text-white/60">
              Allowed Email Domain
            </label>
            <DomainInput value={form.domain} onChange={form.setDomain} disabled={form.busy} />
          </div>
          <FormActions busy={form.busy} label="Save Changes" busyLabel="Saving..." onCancel={form.close} />
        </form>
      )}
    </div>
  );
}
