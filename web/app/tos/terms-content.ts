// The operator's legal prose, kept apart from the page frame that lays it out.

export const NOTICE: ReadonlyArray<[string, string]> = [
  ['MORV is a software tool.', 'It matches records and flags differences; it does not audit, certify or advise.'],
  ['Every output needs professional review.', 'A qualified person must review each result before anyone relies on it.'],
  ['You stay responsible.', 'Decisions, filings and sign-offs based on MORV outputs remain yours.'],
];

export const IS = [
  'A reconciliation tool for financial records',
  'A deterministic matching engine',
  'A generator of technical audit logs',
  'A discrepancy-flagging aid for reviewers',
  'Software that runs on your own device',
  'A way to export your results',
] as const;

export const IS_NOT = [
  'An audit firm or auditor',
  'A provider of audit opinions',
  'A source of legal or tax advice',
  'A regulatory certification',
  'A substitute for professional judgement',
  'A custodian of your data',
] as const;

export const RESPONSIBILITIES: ReadonlyArray<[string, string]> = [
  ['You review every output.', 'Matches and flags are proposals until a qualified person has checked them.'],
  ['You are responsible for data accuracy.', 'Results can only be as good as the files you provide.'],
  ['You make all final determinations.', 'MORV never decides whether a record is right or wrong.'],
  ['You own the compliance obligation.', 'Regulatory duties stay with you and your organization.'],
  ['You export and retain your own records.', 'Keep the exports your retention rules require; MORV keeps none for you.'],
  ["You do not misrepresent MORV's outputs.", 'Do not present a MORV result as an audit opinion or certification.'],
];

export interface Framework {
  tag: string;
  name: string;
  colour: 'amber' | 'blue' | 'indigo' | 'green' | 'purple' | 'red' | 'teal';
  items: readonly string[];
}

export const COMPLIANCE: readonly Framework[] = [
  {
    tag: 'SOX §§ 302 / 404 / 802',
    name: 'Sarbanes-Oxley Act',
    colour: 'amber',
    items: [
      'Audit logs can support your internal-control documentation.',
      'MORV does not certify financial statements.',
      'Management remains responsible for internal controls.',
      'Record retention under § 802 is your obligation.',
    ],
  },
  {
    tag: 'GLBA',
    name: 'Gramm-Leach-Bliley Act',
    colour: 'blue',
    items: [
      'Files are processed on your device.',
      'No customer financial data is stored by MORV.',
      'Your safeguards programme remains yours.',
      'Privacy notices to your customers remain yours.',
    ],
  },
  {
    tag: 'GDPR / UK GDPR',
    name: 'General Data Protection Regulation',
    colour: 'indigo',
    items: [
      'You remain the controller of the personal data you process.',
      'Processing happens locally, in memory.',
      'Account data is limited to what sign-in needs.',
      'Data-subject requests about your files are yours to answer.',
    ],
  },
  {
    tag: 'CCPA / CPRA',
    name: 'California Consumer Privacy Act',
    colour: 'green',
    items: [
      'MORV does not sell or share personal information.',
      'File contents never reach our servers.',
      'Consumer requests about your records are yours to answer.',
    ],
  },
  {
    tag: 'MiFID II',
    name: 'Markets in Financial Instruments Directive II',
    colour: 'purple',
    items: [
      'Exports can support your record-keeping.',
      'MORV does not provide investment services.',
      'Transaction reporting remains your duty.',
      'Retention periods are set by you.',
    ],
  },
  {
    tag: 'PCAOB / GAAS / ISA',
    name: 'Auditing Standards',
    colour: 'red',
    items: [
      'Outputs are not audit evidence by themselves.',
      'Auditors must apply their own procedures.',
      'Professional scepticism is not automated.',
      'Sign-off stays with the engagement team.',
    ],
  },
  {
    tag: 'EU AI Act',
    name: 'EU AI Act (Regulation 2024/1689)',
    colour: 'teal',
    items: [
      'The semantic pass uses a frozen embedding model.',
      'The model only scores similarity.',
      'Every semantic match is labelled as such.',
      'Humans review every flagged item.',
      'No automated decision affects a natural person.',
    ],
  },
];

export const DATA_HANDLING: ReadonlyArray<{ icon: 'lock' | 'eye' | 'shield' | 'document'; heading: string; text: string }> = [
  { icon: 'lock', heading: 'In-Memory Processing', text: 'Your files are read in memory on your device and never uploaded.' },
  { icon: 'eye', heading: 'No Model Training', text: 'Your data is never used to train or tune any model.' },
  { icon: 'shield', heading: 'Encryption', text: 'Connections use TLS, and locally stored results are encrypted.' },
  { icon: 'document', heading: 'Export Your Records', text: 'You can export your results at any time, in open formats.' },
];

export interface Article {
  heading: string;
  paragraphs: readonly string[];
  definitions?: ReadonlyArray<[string, string]>;
  list?: readonly string[];
  contact?: boolean;
}

export const ARTICLES: readonly Article[] = [
  {
    heading: 'Article 1 — Definitions',
    paragraphs: ['In these Terms:'],
    definitions: [
      ['Audit', 'means one reconciliation run of MORV over the files you select.'],
      ['Audit Log', 'means the technical record of the steps of an Audit.'],
      ['Audit Results', 'means the matches, flags and figures an Audit produces.'],
      ['Customer Data', 'means every file and record you process with MORV.'],
      ['Deterministic Output', 'means a result produced by fixed rules that give the same result for the same input.'],
      ['Semantic Output', 'means a similarity score produced by the embedding model.'],
    ],
  },
  {
    heading: 'Article 2 — Scope of Service',
    paragraphs: ['MORV provides software that matches and compares financial records. The service does not provide:'],
    list: [
      'audit opinions',
      'legal advice',
      'tax advice',
      'regulatory certification',
      'investment advice',
      'assurance of any kind',
    ],
  },
  {
    heading: 'Article 3 — Audit Outputs',
    paragraphs: ['Audit Results are technical records of a matching process and must be reviewed by a qualified professional.'],
  },
  {
    heading: 'Article 4 — Customer Responsibilities',
    paragraphs: ['You are responsible for the lawfulness, accuracy and completeness of the Customer Data you process.'],
  },
  {
    heading: 'Article 5 — Acceptable Use',
    paragraphs: ['You will not use MORV to break the law, to infringe the rights of others or to attack the service.'],
  },
  {
    heading: 'Article 6 — Intellectual Property',
    paragraphs: ['MORV and its software remain ours; Customer Data and your exports remain yours.'],
  },
  {
    heading: 'Article 7 — Warranties & Disclaimers',
    paragraphs: ['The service is provided as is, without warranties beyond those the law requires.'],
  },
  {
    heading: 'Article 8 — Limitation of Liability',
    paragraphs: ['Our liability is limited to the fees you paid in the twelve months before the claim, as far as the law allows.'],
  },
  {
    heading: 'Article 9 — Indemnification',
    paragraphs: ['You will indemnify us against claims arising from your misuse of the service or of its outputs.'],
  },
  {
    heading: 'Article 10 — Assumption of Risk',
    paragraphs: ['By using MORV you accept the following risks:'],
    list: [
      'that matches may be incomplete or wrong',
      'that input files may be parsed imperfectly',
      'that semantic scores are estimates',
      'that results depend on the thresholds you choose',
    ],
  },
  {
    heading: 'Article 11 — No Fiduciary Duty',
    paragraphs: ['Nothing in these Terms makes us your fiduciary, agent or adviser.'],
  },
  {
    heading: 'Article 12 — AI and Machine Learning',
    paragraphs: ['Machine learning in MORV only scores similarity; it never decides an outcome on its own.'],
  },
  {
    heading: 'Article 13 — Governing Law & Disputes',
    paragraphs: ['These Terms are governed by the laws of England and Wales, whose courts have exclusive jurisdiction.'],
    contact: true,
  },
  {
    heading: 'Article 14 — Amendments',
    paragraphs: ['We may amend these Terms; the date above shows the latest version, and continued use means acceptance.'],
  },
];
