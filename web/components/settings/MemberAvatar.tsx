'use client';

import { useState } from 'react';
import { memberInitial, type OrganizationMember } from '@/lib/organization';

/** The member's picture at 32 px; a picture that is blocked or fails to load gives way to the initial. */
export function MemberAvatar({ member }: { member: OrganizationMember }) {
  const url = member.profiles?.avatar_url;
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  if (url && failedUrl !== url) {
    return (
      // eslint-disable-next-line @next/next/no-img-element
      <img
        src={url}
        alt=""
        width={32}
        height={32}
        className="w-8 h-8 rounded-full object-cover"
        onError={() => setFailedUrl(url)}
      />
    );
  }
  return (
    <span
      className="w-8 h-8 rounded-full flex items-center justify-center bg-accent/10 text-accent text-sm font-semibold"
      data-testid="member-initial"
      aria-hidden="true"
    >
      {memberInitial(member)}
    </span>
  );
}
