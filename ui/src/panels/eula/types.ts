// The licence agreement of one interface language: two intro paragraphs, eleven sections, and the
// maker's copyright notice.

export interface EulaSection {
  title: string;
  body: string[];
}

export interface EulaText {
  intro: string[];
  sections: EulaSection[];
  copyright: string;
}
